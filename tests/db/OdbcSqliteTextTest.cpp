// Text read from SQLite files named by the SQLite3 driver's strings: every
// character arrives as stored, and bytes that are not UTF-8 arrive as
// Python's sqlite3 reads them with the "replace" error handler (each
// ill-formed sequence one U+FFFD), wherever the row falls in the result
// (first block, later blocks, a value longer than its declared size).
#include "ADODB.h"
#include "TestEnv.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <vector>

namespace {

void Exec(sqlite3* db, const QString& sql)
{
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
}

struct TCase {
    const char* what;
    const char* sql;       // an SQLite expression for the stored text
    const char16_t* want;  // the text the data set holds
};

const TCase kCases[] = {
    {"ascii", "'plain'", u"plain"},
    {"two-byte letters and the euro sign", "'Zürich €'", u"Zürich €"},
    {"outside the basic plane", "'a😀b'", u"a😀b"},
    {"CJK", "'日本語'", u"日本語"},
    {"empty", "''", u""},
    // Not UTF-8 from here on.
    {"a byte that never starts a character", "'a' || cast(x'FF' as text) || 'b'", u"a\uFFFDb"},
    {"a lead byte without its continuation", "cast(x'C328' as text)", u"\uFFFD("},
    {"a cut three-byte character", "cast(x'E282' as text) || 'z'", u"\uFFFDz"},
    {"an encoded surrogate", "'x' || cast(x'EDA080' as text)", u"x\uFFFD\uFFFD\uFFFD"},
    {"an overlong slash", "'<' || cast(x'C0AF' as text) || '>'", u"<\uFFFD\uFFFD>"},
};
const int kWellFormed = 5;

// Fills a table of 10000 rows whose text column holds the cases at three
// places (first block, a later block, the last rows), and, when asked, a
// value longer than its declared size and a NULL; then reads it back.
void CheckRoundTrip(const std::vector<TCase>& cases, bool withLongValue)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("text.db"));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
    Exec(db, QStringLiteral("create table t (id integer, v varchar(12), n integer)"));
    const int positions[] = {0, 5000, 9990};
    const int rows = 10000;
    Exec(db, QStringLiteral("insert into t with recursive k(i) as (select 0 union all select i + 1 from k where i < %1) "
                            "select i, 'row' || i, i * 3 from k")
                 .arg(rows - 1));
    const int count = int(cases.size());
    for (int at : positions)
        for (int c = 0; c < count; ++c)
            Exec(db, QStringLiteral("update t set v = %1 where id = %2").arg(QString::fromUtf8(cases[size_t(c)].sql)).arg(at + c));
    const QString longText = QString(40, QChar(0x00E9)) + QStringLiteral("ü😀end");
    if (withLongValue) Exec(db, QStringLiteral("update t set v = '%1' where id = 7000").arg(longText));
    Exec(db, QStringLiteral("update t set v = null where id = 7001"));
    sqlite3_close(db);

    TADOConnection conn;
    conn.SetLoginPrompt(false);
    conn.SetConnectionString(QStringLiteral("Driver=SQLite3;Database=") + file);
    TADOQuery q;
    q.SetConnection(&conn);
    q.SetSQLText(QStringLiteral("select id, v, n from t order by id"));
    q.Open();
    ASSERT_EQ(q.RecordCount(), rows);
    TField* v = q.Fields()[1];
    EXPECT_EQ(v->DataType(), ftString);
    // As long as the longest value, at least as declared.
    EXPECT_EQ(v->Size(), withLongValue ? int(longText.toUcs4().size()) : 12);
    for (q.First(); !q.Eof(); q.Next()) {
        const int id = q.Fields()[0]->AsInteger();
        ASSERT_EQ(q.Fields()[2]->AsInteger(), id * 3) << id;
        QString want = QStringLiteral("row%1").arg(id);
        const char* what = "filler";
        for (int at : positions)
            if (id >= at && id < at + count) {
                want = QString::fromUtf16(cases[size_t(id - at)].want);
                what = cases[size_t(id - at)].what;
            }
        if (withLongValue && id == 7000) want = longText;
        if (id == 7001) {
            EXPECT_TRUE(v->IsNull());
            continue;
        }
        EXPECT_FALSE(v->IsNull()) << id;
        EXPECT_EQ(v->AsString(), want) << what << " at row " << id;
    }
}

TEST(OdbcSqliteText, WellFormedTextArrivesAsStoredInEveryBlock)
{
    CheckRoundTrip({std::begin(kCases), std::begin(kCases) + kWellFormed}, false);
}

TEST(OdbcSqliteText, BytesThatAreNotUtf8ArriveAsPythonReadsThem)
{
    CheckRoundTrip({std::begin(kCases), std::end(kCases)}, false);
    CheckRoundTrip({std::begin(kCases), std::begin(kCases) + kWellFormed}, true);
}

}  // namespace

namespace {

// Text written through SQL statements arrives in the database whole,
// letters beyond the Basic Multilingual Plane included.
TEST(OdbcSqliteText, TextInStatementsIsStoredWhole)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("w.db"));
    TADOConnection c;
    c.SetLoginPrompt(false);
    c.SetConnectionString(QStringLiteral("Driver=SQLite3;Database=") + file);
    c.Open();
    const QString text = QStringLiteral("Zoë 名 😀 €");
    c.Execute(QStringLiteral("create table t (v varchar(40))"));
    c.Execute(QStringLiteral("insert into t values ('") + text + QStringLiteral("')"));
    TADOQuery q;
    q.SetConnection(&c);
    q.SetSQLText(QStringLiteral("select v from t where v = '") + text + QStringLiteral("'"));
    q.Open();
    ASSERT_EQ(q.RecordCount(), 1);
    EXPECT_EQ(q.Fields().Fields(0)->AsString().toStdString(), text.toStdString());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "select v from t", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))), text.toStdString());
    sqlite3_finalize(st);
    sqlite3_close(db);
}

}  // namespace
