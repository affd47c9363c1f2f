// SQLite files reached by the SQLite3 ODBC driver's connection strings are
// read by the program's own SQLite engine as SQLite stores them. The values
// expected below are those Python's sqlite3 module reads from the same file
// (reals as its repr, text as stored, blobs as their bytes); a column of one
// storage class keeps it as its field type, a column of mixed classes holds
// each value's text. The generated comparison with Python itself is the
// end-to-end test sqlite_stored_values.
#include "ADODB.h"
#include "DbEngine.h"
#include "TestEnv.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <clocale>
#include <cmath>
#include <cstring>

namespace {

void Exec(sqlite3* db, const QString& sql)
{
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &err), SQLITE_OK)
        << (err ? err : "") << " in " << sql.toStdString();
    sqlite3_free(err);
}

// A cell as the test writes it: "NULL", "int 5", "real 0.5 (bits)", "text ..."
// (its bytes as they are), "bytes 00ff".
std::string Cell(const TRowStore& s, TFieldType type, int c, int64_t r)
{
    if (s.IsNull(c, r)) return "NULL";
    switch (s.Kind(c)) {
    case TRowStore::kInt: return "int " + std::to_string(s.Int(c, r));
    case TRowStore::kReal: {
        if (std::signbit(s.Real(c, r)) && s.Real(c, r) == 0) return "real -0";
        return "real " + QString::number(s.Real(c, r), 'g', 17).toStdString();
    }
    case TRowStore::kBytes: {
        const std::string_view b = s.Bytes(c, r);
        if (type == ftVarBytes) return "bytes " + QByteArray(b.data(), qsizetype(b.size())).toHex().toStdString();
        return "text " + std::string(b);
    }
    }
    return {};
}

struct TCase {
    const char* declared;         // the column's declared type
    std::vector<const char*> sql;  // the values stored, as SQL
    TFieldType type;              // the field the column becomes
    std::vector<std::string> cells;
};

const TCase kCases[] = {
    // One storage class a column: its own field.
    {"integer", {"1", "-9223372036854775808", "9223372036854775807", "null"}, ftLargeint,
     {"int 1", "int -9223372036854775808", "int 9223372036854775807", "NULL"}},
    {"boolean", {"1", "0"}, ftLargeint, {"int 1", "int 0"}},
    {"real", {"0.1 + 0.2", "3.141592653589793", "-0.0", "1e308 * 10"}, ftFloat,
     {"real 0.30000000000000004", "real 3.1415926535897931", "real 0", "real inf"}},
    {"time", {"0.5"}, ftFloat, {"real 0.5"}},
    {"integer", {"1.5", "2"}, ftFloat, {"real 1.5", "real 2"}},
    {"numeric", {"'2024-02-29'", "'12:34:56.789'"}, ftString, {"text 2024-02-29", "text 12:34:56.789"}},
    {"integer", {"'0x1F'", "' 42 '"}, ftString, {"text 0x1F", "text 42"}},
    {"varchar(3)", {"'abcdef'"}, ftString, {"text abcdef"}},
    {"text", {"'a' || char(0) || 'b'", "'Zürich € 😀'", "''"}, ftString,
     {std::string("text a\0b", 8), "text Zürich € 😀", "text "}},
    {"blob", {"x'00ff41'", "x''"}, ftVarBytes, {"bytes 00ff41", "bytes "}},
    {"integer", {"x'01'"}, ftVarBytes, {"bytes 01"}},
    {"date", {"x'01'", "null"}, ftVarBytes, {"bytes 01", "NULL"}},
    // Mixed classes: the text of each value as Python shows it.
    {"", {"1", "1.5", "'abc'", "x'00ff'", "null", "x''"}, ftString,
     {"text 1", "text 1.5", "text abc", "text 0x00FF", "NULL", "text "}},
    {"numeric", {"'x'", "5.5", "1e16", "1e15 + 0.5", "-0.0", "1e308 * 10", "1e-5", "0.0001", "0.1 + 0.2"}, ftString,
     {"text x", "text 5.5", "text 10000000000000000", "text 1000000000000000.5", "text 0", "text inf", "text 1e-05",
      "text 0.0001", "text 0.30000000000000004"}},
    {"", {"'x'", "5.0", "1e16", "-0.0", "1e300", "123456789012345.6"}, ftString,
     {"text x", "text 5.0", "text 1e+16", "text -0.0", "text 1e+300", "text 123456789012345.6"}},
    {"", {"2.5", "9007199254740993"}, ftString, {"text 2.5", "text 9007199254740993"}},
    {"", {"9007199254740993", "2.5"}, ftString, {"text 9007199254740993", "text 2.5"}},
    {"", {"5", "x'02'"}, ftString, {"text 5", "text 0x02"}},
    {"", {"0.5", "7", "'t'"}, ftString, {"text 0.5", "text 7", "text t"}},
    // Only NULLs: the declared type's affinity.
    {"integer", {"null"}, ftLargeint, {"NULL"}},
    {"double", {"null"}, ftFloat, {"NULL"}},
    {"date", {"null"}, ftString, {"NULL"}},
    // Text whose bytes are not UTF-8, as Python's "replace" reading gives it.
    {"text", {"cast(x'c328' as text)", "cast(x'78eda080' as text)", "cast(x'3cc0af3e' as text)", "cast(x'e282ac' as text)"},
     ftString, {"text \xEF\xBF\xBD(", "text x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "text <\xEF\xBF\xBD\xEF\xBF\xBD>", "text €"}},
};

class SqliteDirect : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        file = dir.filePath(QStringLiteral("m.db"));
    }

    std::unique_ptr<dbengine::TEngineConnection> Connect()
    {
        dbengine::TSqliteFileParams p;
        p.fileName = file;
        p.connectionString = QStringLiteral("Driver=SQLite3;Database=") + file + QLatin1Char(';');
        p.driverDescription = QStringLiteral("SQLite3");
        return dbengine::ConnectSqliteFile(p);
    }

    // Fills table t<i> of one column, declared so, with the case's values.
    void Fill(int i, const TCase& k)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
        Exec(db, QStringLiteral("create table t%1 (v %2)").arg(i).arg(QLatin1String(k.declared)));
        for (const char* v : k.sql) Exec(db, QStringLiteral("insert into t%1 values (%2)").arg(i).arg(QString::fromUtf8(v)));
        sqlite3_close(db);
    }

    QTemporaryDir dir;
    QString file;
};

// Read whole and in blocks of one row, every case gives its field and cells.
TEST_F(SqliteDirect, EveryStorageClassInEveryDeclaredTypeReadsAsStored)
{
    for (size_t i = 0; i < std::size(kCases); ++i) Fill(int(i), kCases[i]);
    auto conn = Connect();
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        const std::string before = setlocale(LC_ALL, nullptr);
        if (!setlocale(LC_ALL, locale)) continue;
        for (size_t i = 0; i < std::size(kCases); ++i) {
            const TCase& k = kCases[i];
            SCOPED_TRACE(std::string(locale) + " case " + std::to_string(i) + " declared " + k.declared);
            const QString sql = QStringLiteral("select v from t%1 order by rowid").arg(i);
            TFieldDefs defs;
            TRowStore store;
            conn->Query(sql, {}, defs, store);
            ASSERT_EQ(defs.Count(), 1);
            EXPECT_EQ(defs[0]->DataType(), k.type);
            ASSERT_EQ(store.RowCount(), int64_t(k.cells.size()));
            for (int64_t r = 0; r < store.RowCount(); ++r) EXPECT_EQ(Cell(store, k.type, 0, r), k.cells[size_t(r)]);
            // All rows in the first block: the same fields.
            TFieldDefs defs2;
            TRowStore store2;
            EXPECT_FALSE(conn->OpenCursor(sql, {}, defs2, store2, int64_t(k.cells.size())));
            EXPECT_EQ(defs2[0]->DataType(), k.type);
            for (int64_t r = 0; r < store2.RowCount(); ++r) EXPECT_EQ(Cell(store2, k.type, 0, r), k.cells[size_t(r)]);
        }
        setlocale(LC_ALL, before.c_str());
    }
}

// Text fields are as long as their longest value, at least as declared.
TEST_F(SqliteDirect, TextFieldsAreSizedByTheirLongestValue)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
    Exec(db, QStringLiteral("create table s (a varchar(3), b varchar(20), c text, d blob)"));
    Exec(db, QStringLiteral("insert into s values ('abcdef', 'x', 'Zürich', x'0102'), (1.5, null, 'ab', x'010203')"));
    sqlite3_close(db);
    auto conn = Connect();
    TFieldDefs defs;
    TRowStore store;
    conn->Query(QStringLiteral("select * from s"), {}, defs, store);
    EXPECT_EQ(defs[0]->Size(), 6);
    EXPECT_EQ(defs[1]->Size(), 20);
    EXPECT_EQ(defs[2]->Size(), 6);
    EXPECT_EQ(defs[3]->DataType(), ftVarBytes);
    EXPECT_EQ(defs[3]->Size(), 3);
}

// A column is titled as SQLite names it: the whole expression, an alias
// with its dots.
TEST_F(SqliteDirect, ColumnsAreTitledAsSqliteNamesThem)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
    Exec(db, QStringLiteral("create table k (x integer, \"odd name\" text)"));
    Exec(db, QStringLiteral("insert into k values (2, 'a')"));
    sqlite3_close(db);
    auto conn = Connect();
    TFieldDefs defs;
    TRowStore store;
    conn->Query(QStringLiteral("select x*1.5, k.x as \"A.B\", x, \"odd name\", 1 as \"d.\" from k"), {}, defs, store);
    ASSERT_EQ(defs.Count(), 5);
    const char* names[] = {"x*1.5", "A.B", "x", "odd name", "d."};
    for (int c = 0; c < 5; ++c) EXPECT_EQ(defs[c]->Name().toStdString(), names[c]);
    EXPECT_EQ(defs[0]->DataType(), ftFloat);
    EXPECT_EQ(store.Real(0, 0), 3.0);
}

// Text that is not UTF-8 is said once for each column, with its first row.
TEST_F(SqliteDirect, TextThatIsNotUtf8IsSaid)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
    Exec(db, QStringLiteral("create table u (v text)"));
    Exec(db, QStringLiteral("insert into u values ('ok'), (cast(x'61ff' as text)), ('fine'), (cast(x'c0' as text)), "
                            "(cast(x'e2' as text))"));
    sqlite3_close(db);
    auto conn = Connect();
    TFieldDefs defs;
    TRowStore store;
    conn->Query(QStringLiteral("select v from u order by rowid"), {}, defs, store);
    EXPECT_EQ(store.Notes(), QStringList{QStringLiteral("Row 2, column v: bytes of the text 'a\uFFFD' that are not UTF-8 "
                                                        "were written as U+FFFD; so were 2 more values of this column, "
                                                        "the last in row 5")});
}

// Read in blocks, a column's field is set by the first block: a later value
// of another class that the field cannot hold is left empty and said with
// its row; one it holds exactly is kept. Read whole, the field holds all.
TEST_F(SqliteDirect, ALaterValueOfAnotherClassKeepsItsTextWhenTheFieldCannotHoldIt)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
    Exec(db, QStringLiteral("create table g (id integer, n integer, r, b blob, x)"));
    Exec(db, QStringLiteral("insert into g values (1, 10, 0.5, x'01', null), (2, 20, 1.5, x'02', null), "
                            "(3, 30, 2.5, x'03', null), (4, 4.0, 7, x'04', 5), (5, 'five', 'r', 'b', 2.5), "
                            "(6, 6.5, 9007199254740993, x'', x'0f')"));
    sqlite3_close(db);
    auto conn = Connect();
    const QString sql = QStringLiteral("select n, r, b, x from g order by id");
    TFieldDefs defs;
    TRowStore store;
    auto rest = conn->OpenCursor(sql, {}, defs, store, 3);
    ASSERT_TRUE(rest);
    const TFieldType types[] = {ftLargeint, ftFloat, ftVarBytes, ftString};
    for (int c = 0; c < 4; ++c) EXPECT_EQ(defs[c]->DataType(), types[c]) << c;
    store.ClearRows();
    rest->Fetch(store, 100);
    ASSERT_EQ(store.RowCount(), 3);
    const std::vector<std::vector<std::string>> want = {
        {"int 4", "NULL", "NULL"},                         // n: 4.0 is 4; 'five' and 6.5 are not held
        {"real 7", "NULL", "NULL"},                        // r: 2^53 + 1 is no double
        {"bytes 04", "NULL", "bytes "},                    // b
        {"text 5", "text 2.5", "text 0x0F"},               // x: NULLs first, then text of anything
    };
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 3; ++r) EXPECT_EQ(Cell(store, types[c], c, r), want[size_t(c)][size_t(r)]) << c << " " << r;
    // What the field cannot hold keeps SQLite's value as text beside the
    // NULL (as Python's sqlite3 shows it), with the row's number, for the
    // writers whose format takes text.
    const struct {
        int col, row;
        const char* text;
        int resultRow;
    } unheld[] = {{0, 1, "five", 5}, {0, 2, "6.5", 6}, {1, 1, "r", 5}, {1, 2, "9007199254740993", 6}, {2, 1, "b", 5}};
    for (const auto& u : unheld) {
        const TRowStore::TUnheld* got = store.Unheld(u.col, u.row);
        ASSERT_TRUE(got) << u.text;
        EXPECT_EQ(got->text, u.text);
        EXPECT_EQ(got->resultRow, u.resultRow);
    }
    EXPECT_FALSE(store.Unheld(2, 2));
    EXPECT_TRUE(store.Notes().isEmpty()) << store.Notes().join(QLatin1Char('\n')).toStdString();
    // Read whole: the fields follow every row.
    TFieldDefs whole;
    TRowStore all;
    conn->Query(sql, {}, whole, all);
    EXPECT_TRUE(all.Notes().isEmpty()) << all.Notes().join(QLatin1Char('\n')).toStdString();
    const TFieldType wholeTypes[] = {ftString, ftString, ftString, ftString};
    for (int c = 0; c < 4; ++c) EXPECT_EQ(whole[c]->DataType(), wholeTypes[c]) << c;
    EXPECT_EQ(Cell(all, ftString, 0, 3), "text 4");
    EXPECT_EQ(Cell(all, ftString, 0, 5), "text 6.5");
    EXPECT_EQ(Cell(all, ftString, 1, 5), "text 9007199254740993");
    EXPECT_EQ(Cell(all, ftString, 1, 0), "text 0.5");
    EXPECT_EQ(Cell(all, ftString, 2, 0), "text 0x01");
}

// The data set that a batch run reads in blocks sizes its text fields by
// every row, read again for the sizes alone.
TEST_F(SqliteDirect, BlocksOfAUnidirectionalQueryGiveTheSizesOfTheWholeResult)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
    Exec(db, QStringLiteral("create table w (id integer, t text, m)"));
    Exec(db, QStringLiteral("insert into w with recursive k(i) as (select 1 union all select i + 1 from k where i < 5000) "
                            "select i, 'row' || i, case when i % 2 then i else 'text' end from k"));
    Exec(db, QStringLiteral("update w set t = 'a much longer text than the others' where id = 4500"));
    Exec(db, QStringLiteral("update w set m = 123456789012345 where id = 4501"));
    sqlite3_close(db);
    TADOConnection c;
    c.SetLoginPrompt(false);
    c.SetConnectionString(QStringLiteral("Driver=SQLite3;Database=") + file);
    TADOQuery q;
    q.SetConnection(&c);
    q.SetUnidirectional(true);
    q.SetBlockRows(100);
    q.SetSQLText(QStringLiteral("select id, t, m from w order by id"));
    q.Open();
    q.SizeFieldsFromData();
    EXPECT_EQ(q.Fields()[1]->Size(), 34);
    EXPECT_EQ(q.Fields()[2]->Size(), 15);
    int rows = 0;
    for (q.First(); !q.Eof(); q.Next()) ++rows;
    EXPECT_EQ(rows, 5000);
}

}  // namespace
