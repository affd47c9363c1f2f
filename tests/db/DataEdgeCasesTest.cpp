// Values at the edges of what the stores hold: long text through the ODBC
// driver whose pieces end inside a character, dBase fields given blank or
// out-of-range values, statements that fail inside an open transaction.
#include "ADODB.h"
#include "DeskTable.h"
#include "TestEnv.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

QString Exec(sqlite3* db, const QString& sql)
{
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &err);
    const QString msg = rc == SQLITE_OK ? QString() : QString::fromUtf8(err ? err : sqlite3_errmsg(db));
    sqlite3_free(err);
    return msg;
}

QStringList Column(sqlite3* db, const QString& sql)
{
    QStringList out;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (st && sqlite3_step(st) == SQLITE_ROW)
        out << (sqlite3_column_type(st, 0) == SQLITE_NULL ? QStringLiteral("<null>")
                                                          : QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))));
    sqlite3_finalize(st);
    return out;
}

struct TDb {
    sqlite3* Db;
    explicit TDb(const QString& folder) : Db(desktable::OpenFolder(folder, QStringLiteral("dBase IV"))) {}
    ~TDb() { sqlite3_close(Db); }
    operator sqlite3*() const { return Db; }
};

// Long text is read in pieces; a character outside the Basic Multilingual
// Plane whose two UTF-16 halves fall into two pieces must arrive whole.
TEST(DataEdgeCases, LongTextKeepsCharactersSplitBetweenPieces)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("long.db"));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
    Exec(db, QStringLiteral("create table t (id integer, m text)"));
    std::vector<QString> want;
    // The emoji at every offset around the piece boundaries.
    for (int before : {16380, 16381, 16382, 16383, 16384, 32765, 32766, 32767}) {
        const QString text = QString(before, QLatin1Char('a')) + QStringLiteral("😀") + QString(20000, QLatin1Char('b')) + QStringLiteral("😀z");
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "insert into t values (?, ?)", -1, &st, nullptr);
        sqlite3_bind_int(st, 1, int(want.size()));
        const QByteArray u = text.toUtf8();
        sqlite3_bind_text(st, 2, u.constData(), int(u.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
        want.push_back(text);
    }
    sqlite3_close(db);

    TADOConnection conn;
    conn.SetLoginPrompt(false);
    conn.SetConnectionString(QStringLiteral("Driver=SQLite3;Database=") + file);
    TADOQuery q;
    q.SetConnection(&conn);
    q.SetSQLText(QStringLiteral("select id, m from t order by id"));
    q.Open();
    ASSERT_EQ(q.RecordCount(), int(want.size()));
    for (q.First(); !q.Eof(); q.Next()) {
        const int id = q.Fields()[0]->AsInteger();
        const QString got = q.Fields()[1]->AsString();
        EXPECT_EQ(got.size(), want[size_t(id)].size()) << id;
        EXPECT_TRUE(got == want[size_t(id)]) << "row " << id << " differs at " << [&] {
            qsizetype i = 0;
            while (i < got.size() && i < want[size_t(id)].size() && got[i] == want[size_t(id)][i]) ++i;
            return i;
        }();
    }
}

// A statement that fails inside an explicit transaction takes back only its
// own changes; those of the statements before it stay and are committed.
TEST(DataEdgeCases, FailedStatementInsideATransactionKeepsTheEarlierOnes)
{
    QTemporaryDir dir;
    TDb db(dir.path());
    bool handled;
    desktable::ExecuteDDL(db, "create table t (n NUMERIC(4, 0), note MEMO)", &handled);
    ASSERT_EQ(Exec(db, "begin"), QString());
    ASSERT_EQ(Exec(db, "insert into t values (1, 'one')"), QString());
    EXPECT_FALSE(Exec(db, "insert into t values (2, 'two'), (123456, 'too long')").isEmpty());
    ASSERT_EQ(Exec(db, "insert into t values (3, 'three')"), QString());
    ASSERT_EQ(Exec(db, "commit"), QString());
    EXPECT_EQ(Column(db, "select n || ':' || note from t"), (QStringList{"1:one", "3:three"}));
}


// A python3 with the dbf module writes the Visual FoxPro fixture.
bool MakeFoxProTable(const QString& dir)
{
    testenv::WriteFile(dir + "/make.py", R"(
import dbf
t = dbf.Table('vfp.dbf', 'name C(10); i I; y Y', dbf_type='vfp', codepage='cp1252')
t.open(mode=dbf.READ_WRITE)
t.append(('a', 5, 1.5))
t.close()
)");
    return testenv::RunCommand(QStringLiteral("cd '%1' && /usr/bin/python3 make.py").arg(dir)) == 0;
}

// Integer and currency fields: a blank text is an empty value, a value the
// field cannot hold is refused and the record stays as it was.
TEST(DataEdgeCases, FoxProIntegerAndCurrencyFieldsAtTheirLimits)
{
    QTemporaryDir dir;
    if (!MakeFoxProTable(dir.path())) GTEST_SKIP() << "python3-dbf is not installed";
    TDb db(dir.path());
    EXPECT_EQ(Exec(db, "update vfp set i = '   '"), QString());
    EXPECT_EQ(Column(db, "select i from vfp"), QStringList{"0"});
    EXPECT_EQ(Exec(db, "update vfp set i = 2147483647, y = 922337203685477"), QString());
    // The currency is read as the ten-thousandths the field holds: the
    // double 922337203685477 times 10000 is 9223372036854769664 of them.
    EXPECT_EQ(Column(db, "select i || ' ' || y from vfp"), QStringList{"2147483647 922337203685476.9664"});
    const QByteArray before = testenv::ReadFile(dir.filePath("vfp.dbf"));
    for (const char* sql : {"update vfp set y = 1e16", "update vfp set y = -1e300", "update vfp set i = 1e300",
                            "update vfp set i = 2147483648", "update vfp set y = 'abc'"}) {
        EXPECT_FALSE(Exec(db, sql).isEmpty()) << sql;
        EXPECT_EQ(testenv::ReadFile(dir.filePath("vfp.dbf")), before) << sql;
    }
}

// A data-link file that names itself, or another that names it back, gives
// a clear error instead of following the names for ever.
TEST(DataEdgeCases, DataLinkFilesThatNameEachOtherAreRefused)
{
    QTemporaryDir dir;
    auto udl = [](const QString& inner) {
        QByteArray bytes("\xFF\xFE", 2);
        const QString text = QStringLiteral("[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n") + inner + "\r\n";
        bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        return bytes;
    };
    const QString a = dir.filePath("a.udl"), b = dir.filePath("b.udl");
    testenv::WriteFile(a, udl("File Name=" + b));
    testenv::WriteFile(b, udl("File Name=" + a));
    for (const QString& start : {a, b}) {
        TADOConnection conn;
        conn.SetLoginPrompt(false);
        conn.SetConnectionString("File Name=" + start);
        try {
            conn.Open();
            ADD_FAILURE() << "opened";
        } catch (const std::exception& e) {
            EXPECT_NE(QString::fromUtf8(e.what()).indexOf(".udl"), -1) << e.what();
        }
    }
}

}  // namespace
