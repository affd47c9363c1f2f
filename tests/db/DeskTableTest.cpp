// The desktop-table engine: SQL over folders of dBase and text tables,
// checked against the shipped examples' source data and against independent
// readers and writers (python3-dbf, python3-dbfread).
#include "DeskTable.h"
#include "MachineRegistry.h"
#include "SarnError.h"
#include "TestEnv.h"

#include <algorithm>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <sqlite3.h>

namespace {

using TRow = QStringList;

// Every row of a query as text (NULL as "<null>", numbers as SQLite prints
// them, floats with two decimals).
std::vector<TRow> Query(sqlite3* db, const QString& sql, QString* error = nullptr)
{
    // Each row is one TRow of text. Tests compare whole vectors of rows, so the number of rows and
    // their order both count.
    std::vector<TRow> rows;
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr);
    // rc is set back to SQLITE_OK after each row, so the loop ends with rc at SQLITE_DONE on
    // success or at the failing step's code. A failed prepare leaves rc non-OK and st null, so the
    // loop never runs.
    while (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        TRow row;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            switch (sqlite3_column_type(st, c)) {
            case SQLITE_NULL: row << QStringLiteral("<null>"); break;
            // Floats get two decimals so that values compare as text: 1234.5 becomes "1234.50",
            // 0.0 becomes "0.00".
            case SQLITE_FLOAT: row << QString::number(sqlite3_column_double(st, c), 'f', 2); break;
            // Integers, text and any other type go through sqlite3_column_text, so an integer 42
            // arrives as "42".
            default: row << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)));
            }
        }
        rows.push_back(row);
        rc = SQLITE_OK;
    }
    // The message is read before sqlite3_finalize releases the statement, so it belongs to the
    // prepare or step that ended the loop.
    const QString msg = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(st);
    // With an error pointer, the caller gets the message (empty on success) and judges it. Without
    // one, any failure is a test failure naming the SQL. In both cases the rows read before a
    // failure are returned.
    if (error) *error = (rc == SQLITE_DONE || rc == SQLITE_OK) ? QString() : msg;
    else EXPECT_TRUE(rc == SQLITE_DONE || rc == SQLITE_OK) << sql.toStdString() << ": " << msg.toStdString();
    return rows;
}

// sqlite3_exec runs each statement of the text in turn and stops at the first that fails. Success
// returns a null QString, so tests compare with QString() or check isEmpty().
QString Exec(sqlite3* db, const QString& sql)
{
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &err);
    // The error text that sqlite3_exec allocated is preferred, with sqlite3_errmsg as the
    // fallback. sqlite3_free accepts the null pointer left on success.
    const QString msg = rc == SQLITE_OK ? QString() : QString::fromUtf8(err ? err : sqlite3_errmsg(db));
    sqlite3_free(err);
    return msg;
}

// Holds a connection opened by desktable::OpenFolder and closes it at the end of the test's scope.
// The conversion lets it be passed wherever a sqlite3* is expected.
struct TDb {
    sqlite3* Db;
    // The format names how the path is read: "dBase III", "dBase IV", "text", or
    // desktable::kFoxProContainer with the path of a .dbc file.
    explicit TDb(const QString& folder, const QString& format = QStringLiteral("dBase IV"))
        : Db(desktable::OpenFolder(folder, format)) {}
    ~TDb() { sqlite3_close(Db); }
    operator sqlite3*() const { return Db; }
};

// A python3 that has the dbf and dbfread modules.
QString Python()
{
    // A found interpreter is kept for later calls. While none is found py stays empty, so each
    // call probes again, and the tests that need python3 skip on an empty result.
    static QString py;
    if (py.isEmpty()) {
        // A candidate counts only if it imports both dbf, which writes fixtures, and dbfread,
        // which reads results back.
        for (const QString& candidate : {QStringLiteral("python3"), QStringLiteral("/usr/bin/python3")})
            if (testenv::RunCommand(candidate + " -c 'import dbf, dbfread'") == 0) { py = candidate; break; }
    }
    return py;
}

int RunPython(const QString& dir, const QString& script, QString* out)
{
    // The script always goes to script.py in the given folder, replacing any earlier one. The
    // command runs with that folder as working directory, so the script's relative file names land
    // beside the tables. stderr is merged so a traceback shows in out.
    testenv::WriteFile(dir + "/script.py", script.toUtf8());
    return testenv::RunCommand(QStringLiteral("cd '%1' && %2 script.py 2>&1").arg(dir, Python()), out);
}

// A small CSV reader for the examples' source data (quoted fields may hold
// commas and line breaks).
std::vector<TRow> ReadCsv(const QString& fileName)
{
    // The file is read as UTF-8 and scanned one character at a time; quoted tells whether the scan
    // is inside a quoted field.
    const QString text = QString::fromUtf8(testenv::ReadFile(fileName));
    std::vector<TRow> rows;
    TRow row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A quote mark only switches the state and is never kept. Inside quotes, commas and line
        // feeds are field text. Outside, a comma ends a field, a line feed ends a row, and
        // carriage returns are dropped.
        if (quoted) {
            if (c == '"') quoted = false;
            else field += c;
        } else if (c == '"') quoted = true;
        else if (c == ',') { row << field; field.clear(); }
        else if (c == '\n') { row << field; field.clear(); rows.push_back(row); row.clear(); }
        else if (c != '\r') field += c;
    }
    // A last line without a closing line feed is still added as a row.
    if (!field.isEmpty() || !row.isEmpty()) { row << field; rows.push_back(row); }
    // The first row of each source file holds the field specifications, so only the rows after it
    // are data.
    rows.erase(rows.begin());  // field specifications
    return rows;
}

// Both queries carry CRLF line breaks and table aliases inside the SQL text, so the engine must
// parse such text.
const char* kQuery1 =
    "select c.custno, c.custname, o.orderno, o.orderdate, o.ordersum\r\nfrom customer c, orders o\r\n"
    "where c.custno = o.custno\r\norder by c.custno, o.orderdate";
const char* kQuery2 =
    "select \r\n  c.custno, c.custname, \r\n  count(o.orderno) as ordercount, sum(o.ordersum) as ordersum\r\n"
    "from customer c, orders o\r\nwhere c.custno = o.custno\r\ngroup by c.custno, c.custname";

// Each instance takes one shipped example folder name and builds its expected rows from that
// folder's CSV source data.
class ExampleFolder : public ::testing::TestWithParam<const char*> {};

TEST_P(ExampleFolder, ExampleQueriesReturnTheRowsOfTheSourceData)
{
    const QString name = QString::fromLatin1(GetParam());
    // The CSV sources lie in the source tree, while the tables the engine reads lie under the
    // program folder. The test holds only while both describe the same data.
    const QString src = testenv::SourceDir() + "/../resources/Examples/src/" + name;
    const std::vector<TRow> customers = ReadCsv(src + "/customer.csv");  // custno, custname, ...
    const std::vector<TRow> orders = ReadCsv(src + "/orders.csv");        // orderno, custno, date, sum
    ASSERT_GE(customers.size(), 3u);

    // Query 1: every order with its customer, by customer and date.
    std::vector<TRow> expected1;
    // Keyed by numeric customer number, each entry holds the count of orders and the sum of their
    // amounts. It is filled in the same pass that builds the joined rows of query 1.
    std::map<int, std::pair<int, double>> perCustomer;
    for (const TRow& c : customers)
        for (const TRow& o : orders)
            if (c[0] == o[1]) {
                // The amount gets two decimals, as Query writes floats, so "12.5" in the CSV is
                // expected as "12.50". The order date is expected exactly as the CSV writes it.
                expected1.push_back({c[0], c[1], o[0], o[2], QString::number(o[3].toDouble(), 'f', 2)});
                auto& agg = perCustomer[c[0].toInt()];
                ++agg.first;
                agg.second += o[3].toDouble();
            }
    // Customer numbers sort as integers, so 999 comes before 1000. Dates sort by their text, so
    // the expected order is the text order of the CSV dates.
    std::sort(expected1.begin(), expected1.end(), [](const TRow& a, const TRow& b) {
        return a[0].toInt() != b[0].toInt() ? a[0].toInt() < b[0].toInt() : a[3] < b[3];
    });
    // At least five joined rows make sure the join and the ordering have something to work on.
    ASSERT_GE(expected1.size(), 5u);
    std::vector<TRow> expected2;
    // Only customers with orders appear, as the inner join of query 2 drops the others.
    for (const TRow& c : customers)
        if (perCustomer.count(c[0].toInt())) {
            const auto& agg = perCustomer[c[0].toInt()];
            expected2.push_back({c[0], c[1], QString::number(agg.first), QString::number(agg.second, 'f', 2)});
        }

    // The shipped tables are opened as dBase IV, the format both queries are checked against.
    TDb db(testenv::ProgramDir() + "/Examples/" + name, QStringLiteral("dBase IV"));
    EXPECT_EQ(Query(db, QString::fromLatin1(kQuery1)), expected1);
    std::vector<TRow> got2 = Query(db, QString::fromLatin1(kQuery2));
    // GROUP BY gives no defined row order, so both sides are sorted before they are compared.
    std::sort(got2.begin(), got2.end());
    std::sort(expected2.begin(), expected2.end());
    EXPECT_EQ(got2, expected2);
}

INSTANTIATE_TEST_SUITE_P(Shipped, ExampleFolder, ::testing::Values("Example DB 1", "Example DB 2"));

// Declared types let a data layer choose field types. Character columns carry their width, as
// VARCHAR(40), memos are TEXT, numbers keep width and scale, and logicals are BOOLEAN.
TEST(DeskTable, DeclaresColumnTypesForTheDataLayer)
{
    TDb db(testenv::ProgramDir() + "/Examples/Example DB 1");
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "select custno, custname, notes from customer", -1, &st, nullptr), SQLITE_OK);
    EXPECT_STREQ(sqlite3_column_decltype(st, 0), "INTEGER");
    EXPECT_STREQ(sqlite3_column_decltype(st, 1), "VARCHAR(40)");
    EXPECT_STREQ(sqlite3_column_decltype(st, 2), "TEXT");
    sqlite3_finalize(st);
    // Table names match without regard to case and may be bracket-quoted, as [Orders] is.
    ASSERT_EQ(sqlite3_prepare_v2(db, "select orderdate, ordersum, paid from [Orders]", -1, &st, nullptr), SQLITE_OK);
    EXPECT_STREQ(sqlite3_column_decltype(st, 0), "DATE");
    EXPECT_STREQ(sqlite3_column_decltype(st, 1), "NUMERIC(12,2)");
    EXPECT_STREQ(sqlite3_column_decltype(st, 2), "BOOLEAN");
    sqlite3_finalize(st);
    // Memo texts and Windows-1252 text come back as UTF-8.
    EXPECT_EQ(Query(db, "select custname, notes from customer where custno = 1003"),
              (std::vector<TRow>{{QString::fromUtf8("Müller & Söhne GmbH"), "Invoices in German please."}}));
    EXPECT_EQ(Query(db, "select notes from customer where custno = 1002"), (std::vector<TRow>{{"<null>"}}));
}

TEST(DeskTable, ReadsADBase3TableWithMemoWrittenByPythonDbf)
{
    // Fixtures are written by python3-dbf, so without it the test is skipped rather than failed.
    if (Python().isEmpty()) GTEST_SKIP() << "python3-dbf is not installed";
    QTemporaryDir dir;
    QString out;
    ASSERT_EQ(RunPython(dir.path(), QStringLiteral(R"(
import dbf, datetime
t = dbf.Table('people.dbf', 'name C(20); age N(3,0); salary N(10,2); born D; active L; notes M',
              dbf_type='db3', codepage='cp1252')
t.open(mode=dbf.READ_WRITE)
t.append(('Zoë Ærø', 42, 1234.5, datetime.date(1981, 5, 17), True, 'line one\r\nline two ' + 'x' * 700))
t.append(('Bob', 7, None, None, False, ''))
t.append(('Gone', 1, 1, None, None, 'deleted'))
dbf.delete(t[2])
t.close()
)"), &out), 0) << out.toStdString();
    // The third record was marked deleted by dbf.delete, so only two rows may come back.
    TDb db(dir.path(), QStringLiteral("dBase III"));
    // A None number or date arrives as NULL, while the empty memo arrives as an empty string. True
    // arrives as 1, and 1234.5 as "1234.50" through Query's two decimals.
    EXPECT_EQ(Query(db, "select name, age, salary, born, active, notes from people"),
              (std::vector<TRow>{
                  {QString::fromUtf8("Zoë Ærø"), "42", "1234.50", "1981-05-17", "1", "line one\r\nline two " + QString(700, 'x')},
                  {"Bob", "7", "<null>", "<null>", "0", ""}}));
}

TEST(DeskTable, ReadsFoxProTablesWrittenByPythonDbf)
{
    if (Python().isEmpty()) GTEST_SKIP() << "python3-dbf is not installed";
    QTemporaryDir dir;
    QString out;
    ASSERT_EQ(RunPython(dir.path(), QStringLiteral(R"(
import dbf, datetime
t = dbf.Table('vfp.dbf', 'name C(20); n I; b B; y Y; t T; m M; d D; l L; nn N(5,2) null',
              dbf_type='vfp', codepage='cp1252')
t.open(mode=dbf.READ_WRITE)
t.append(('abc', -5, 2.5, 3.25, datetime.datetime(2020, 1, 2, 3, 4, 5), 'memo text', datetime.date(2020, 1, 1), True, None))
t.append(('def', 7, 0.0, 0, None, None, None, False, 1.5))
t.close()
t = dbf.Table('fox.dbf', 'name C(20); m M; n N(8,3)', dbf_type='fp', codepage='cp437')
t.open(mode=dbf.READ_WRITE)
t.append(('Grüße', 'fox memo ' * 100, 1.5))
t.close()
)"), &out), 0) << out.toStdString();
    // The Visual FoxPro types I, B, Y and T are read here: 2.5 and the currency 3.25 arrive as
    // floats, the timestamp as date and time text, and a None in the nullable N(5,2) as NULL.
    TDb db(dir.path());
    EXPECT_EQ(Query(db, "select name, n, b, y, t, m, d, l, nn from vfp"),
              (std::vector<TRow>{{"abc", "-5", "2.50", "3.25", "2020-01-02 03:04:05", "memo text", "2020-01-01", "1", "<null>"},
                                 {"def", "7", "0.00", "0.00", "<null>", "<null>", "<null>", "0", "1.50"}}));
    // The 'fp' table is in cp437, not the vfp table's cp1252, so "Grüße" shows each table decoded
    // by its own code page.
    EXPECT_EQ(Query(db, "select name, m, n from fox"),
              (std::vector<TRow>{{QString::fromUtf8("Grüße"), QString("fox memo ").repeated(100), "1.50"}}));
    // A memo, an integer and a nullable field are written together, and nn must read back as NULL
    // afterwards.
    ASSERT_EQ(Exec(db, "update vfp set m = 'new memo', n = 9, nn = NULL where name = 'def'"), QString());
    EXPECT_EQ(Query(db, "select m, n, nn from vfp where name = 'def'"), (std::vector<TRow>{{"new memo", "9", "<null>"}}));
}

TEST(DeskTable, ReadsCodePageOfTheLanguageByte)
{
    if (Python().isEmpty()) GTEST_SKIP() << "python3-dbf is not installed";
    QTemporaryDir dir;
    QString out;
    ASSERT_EQ(RunPython(dir.path(), QStringLiteral(R"(
import dbf
for name, cp in (('ru', 'cp866'), ('de', 'cp437')):
    t = dbf.Table(name + '.dbf', 'word C(20)', dbf_type='db3', codepage=cp)
    t.open(mode=dbf.READ_WRITE)
    t.append(('Привет' if name == 'ru' else 'Grüße',))
    t.close()
)"), &out), 0) << out.toStdString();
    // Each table is written in its own code page and tagged with its language byte. One query must
    // turn Cyrillic from cp866 and umlauts from cp437 into UTF-8.
    TDb db(dir.path());
    EXPECT_EQ(Query(db, "select word from ru union all select word from de"),
              (std::vector<TRow>{{QString::fromUtf8("Привет")}, {QString::fromUtf8("Grüße")}}));
}

TEST(DeskTable, CreatedAndFilledTableIsReadByDbfread)
{
    if (Python().isEmpty()) GTEST_SKIP() << "python3-dbfread is not installed";
    QTemporaryDir dir;
    {
        // The inner block closes this connection before dbfread reads the file.
        TDb db(dir.path(), QStringLiteral("dBase III"));
        bool handled = false;
        // ExecuteDDL returns 0 and sets handled for a CREATE TABLE it carries out. The name
        // VADIRIRO gives the file VADIRIRO.dbf that dbfread opens, while later statements name the
        // table in lower case.
        EXPECT_EQ(desktable::ExecuteDDL(db, "create table VADIRIRO (\r\n  DBNUM CHAR(3),\r\n  name CHAR(30) NOT NULL,\r\n"
                                            "  qty INTEGER,\r\n  price FLOAT,\r\n  day DATE,\r\n  ok LOGICAL,\r\n  memo MEMO\r\n)",
                                        &handled), 0);
        EXPECT_TRUE(handled);
        EXPECT_EQ(Exec(db, QString::fromUtf8("insert into vadiriro values ('01', 'Café au lait', 12, 3.25, '2024-02-29', 1, "
                                             "'long text ') , ('02', 'Tea', -5, NULL, NULL, 0, NULL)")), QString());
        // memo || 'changed' appends to the stored 'long text ', giving 'long text changed'.
        EXPECT_EQ(Exec(db, "update vadiriro set memo = memo || 'changed' where dbnum = '01'"), QString());
        // Row 03 is inserted and then deleted, so the file holds a deleted record. count(*) must
        // not count it, and dbfread does not list it.
        EXPECT_EQ(Exec(db, "insert into vadiriro (dbnum, name) values ('03', 'Gone')"), QString());
        EXPECT_EQ(Exec(db, "delete from vadiriro where dbnum = '03'"), QString());
        EXPECT_EQ(Query(db, "select count(*) from vadiriro"), (std::vector<TRow>{{"2"}}));
        // A statement that is not DDL is left to the caller, with handled false.
        desktable::ExecuteDDL(db, "select 1", &handled);
        EXPECT_FALSE(handled);
    }
    QString out;
    ASSERT_EQ(RunPython(dir.path(), QStringLiteral(R"(
import dbfread
for r in dbfread.DBF('VADIRIRO.dbf'):
    print('|'.join(repr(v) for v in r.values()))
)"), &out), 0) << out.toStdString();
    // Each value as Python writes it: NULLs as None, the date as a datetime.date, logicals as True
    // and False.
    EXPECT_EQ(out.toStdString(),
              "'01'|'Café au lait'|12|3.25|datetime.date(2024, 2, 29)|True|'long text changed'\n"
              "'02'|'Tea'|-5|None|None|False|None\n");
}

TEST(DeskTable, FailedInsertLeavesTheTableAsItWas)
{
    QTemporaryDir dir;
    TDb db(dir.path(), QStringLiteral("dBase III"));
    bool handled;
    // N(4,0) is four characters wide, so 123456 below cannot be stored in it.
    desktable::ExecuteDDL(db, "create table t (n NUMERIC(4, 0), note MEMO)", &handled);
    ASSERT_EQ(Exec(db, "insert into t values (12, 'first')"), QString());
    const QByteArray dbf = testenv::ReadFile(dir.filePath("t.dbf"));
    const QByteArray dbt = testenv::ReadFile(dir.filePath("t.dbt"));
    // The second row is too long for N(4): the first row of the statement,
    // and its memo, must go too.
    const QString err = Exec(db, "insert into t values (7, 'second'), (123456, 'third')");
    // The error names the value and the field's width. The statement is undone as a whole: the row
    // (7, 'second'), which fit, is gone from t.dbf and its memo from t.dbt, both byte for byte as
    // before.
    EXPECT_TRUE(err.contains("123456") && err.contains("N(4)")) << err.toStdString();
    EXPECT_EQ(testenv::ReadFile(dir.filePath("t.dbf")), dbf);
    EXPECT_EQ(testenv::ReadFile(dir.filePath("t.dbt")), dbt);
    // A failed UPDATE and a rolled-back transaction change nothing either.
    EXPECT_FALSE(Exec(db, "update t set note = 'x', n = 99999").isEmpty());
    // Three changes in one transaction that ends in rollback; afterwards the files must match the
    // copies taken before.
    EXPECT_EQ(Exec(db, "begin; insert into t values (1, 'a'); delete from t where n = 12; update t set n = 5; rollback"), QString());
    EXPECT_EQ(testenv::ReadFile(dir.filePath("t.dbf")), dbf);
    EXPECT_EQ(testenv::ReadFile(dir.filePath("t.dbt")), dbt);
    // A savepoint rolled back inside a transaction that is then committed.
    EXPECT_EQ(Exec(db, "begin; insert into t values (2, 'kept'); savepoint a; update t set n = 3; delete from t where n = 3; "
                       "insert into t values (4, 'dropped'); rollback to a; commit"), QString());
    // Trace: after "update t set n = 3", rows 12 and 2 both hold 3, so the delete empties the
    // table and (4, 'dropped') becomes its only row. Rolling back to a restores 12 and 2, and the
    // commit keeps them.
    EXPECT_EQ(Query(db, "select n, note from t"), (std::vector<TRow>{{"12", "first"}, {"2", "kept"}}));
}

TEST(DeskTable, TwoConnectionsSeeEachOthersRecords)
{
    QTemporaryDir dir;
    bool handled;
    TDb first(dir.path());
    desktable::ExecuteDDL(first, "create table t (n INTEGER, d DATE)", &handled);
    ASSERT_EQ(Exec(first, "insert into t values (1, '2024-01-31')"), QString());
    TDb second(dir.path());
    // The second connection opens after row 1 is written and adds a date written month first. The
    // first connection must see that row without reopening.
    ASSERT_EQ(Exec(second, "insert into t values (2, '2/29/2024')"), QString());
    EXPECT_EQ(Query(first, "select n, d from t"), (std::vector<TRow>{{"1", "2024-01-31"}, {"2", "2024-02-29"}}));
    // A day-first date with dots and a midnight time is stored as the date 2024-03-01, and the
    // other connection sees all three rows.
    ASSERT_EQ(Exec(first, "insert into t values (3, '01.03.2024 00:00:00')"), QString());
    EXPECT_EQ(Query(second, "select n, d from t"),
              (std::vector<TRow>{{"1", "2024-01-31"}, {"2", "2024-02-29"}, {"3", "2024-03-01"}}));
    // Text that reads as no date is refused rather than stored.
    EXPECT_FALSE(Exec(second, "insert into t values (4, 'someday')").isEmpty());
}

TEST(DeskTable, DropTableRemovesTableAndMemoFile)
{
    QTemporaryDir dir;
    TDb db(dir.path());
    bool handled;
    // The bracketed name with its .dbf extension gives the file "Big One.dbf" in the case given.
    // The TEXT field gives it the memo file "Big One.dbt".
    desktable::ExecuteDDL(db, "CREATE TABLE [Big One.dbf] (a CHAR(10), b TEXT)", &handled);
    EXPECT_TRUE(QFile::exists(dir.filePath("Big One.dbf")));
    EXPECT_TRUE(QFile::exists(dir.filePath("Big One.dbt")));
    // The name differs only in case, so the table already exists and CREATE throws. With IF NOT
    // EXISTS it returns 0 and changes nothing.
    EXPECT_THROW(desktable::ExecuteDDL(db, "create table \"big one\" (a char(1))", &handled), ESarnError);
    EXPECT_EQ(desktable::ExecuteDDL(db, "create table if not exists \"big one\" (a char(1))", &handled), 0);
    // DROP TABLE finds the table by another case of its name and removes both of its files.
    EXPECT_EQ(Exec(db, "DROP TABLE [big one]"), QString());
    EXPECT_FALSE(QFile::exists(dir.filePath("Big One.dbf")));
    EXPECT_FALSE(QFile::exists(dir.filePath("Big One.dbt")));
    // Without ExecuteDDL a plain CREATE TABLE is refused rather than kept in memory.
    EXPECT_FALSE(Exec(db, "create table lost (a int)").isEmpty());
    // An unknown type, a field name too long for a dBase field, and CREATE TABLE AS SELECT each
    // throw. None of them leaves a file, so the folder ends empty.
    EXPECT_THROW(desktable::ExecuteDDL(db, "create table x (a WEIRDTYPE)", &handled), ESarnError);
    EXPECT_THROW(desktable::ExecuteDDL(db, "create table x (averyveryverylongname INT)", &handled), ESarnError);
    EXPECT_THROW(desktable::ExecuteDDL(db, "create table x as select 1", &handled), ESarnError);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

// A valid two-field table (C(5), N(3)) with one record, for damaging.
QByteArray SmallTable(uint8_t version = 0x03, char type2 = 'N')
{
    // 32 header bytes, two 32-byte field descriptors and a terminator make a 97-byte header. The
    // record length 9 is the deletion flag plus C(5) plus N(3).
    QByteArray t(32 + 64 + 1, '\0');
    t[0] = char(version);
    t[4] = 1;
    // The header length is the array's size at this point: 97.
    t[8] = char(t.size());
    t[10] = 9;
    memcpy(t.data() + 32, "NAME", 4);
    t[32 + 11] = 'C';
    t[32 + 16] = 5;
    memcpy(t.data() + 64, "NUM", 3);
    t[64 + 11] = type2;
    t[64 + 16] = 3;
    // After the terminator comes the record: a blank deletion flag, "abc  " for NAME and " 42" for
    // NUM, then the end-of-file byte. The file is 107 bytes long.
    t[96] = 0x0D;
    t += " abc   42";
    t += '\x1A';
    return t;
}

TEST(DeskTable, DamagedTablesGiveAClearErrorNamingTheFile)
{
    struct TCase { const char* Name; QByteArray Bytes; const char* Message; };
    QByteArray countTooBig = SmallTable();
    // The header claims three records, but the file holds one.
    countTooBig[4] = 3;
    QByteArray headerTooLong = SmallTable();
    // 0xF0 gives a header length of 240, past the end of the 107-byte file.
    headerTooLong[8] = char(0xF0);
    QByteArray recordTooShort = SmallTable();
    // A record length of 4 is shorter than the 1 + 5 + 3 bytes the fields need.
    recordTooShort[10] = 4;
    // With an M field of width 10, records take 1 + 5 + 10 = 16 bytes. The record's memo field
    // names block 1, but no nomemo.dbt is ever written.
    QByteArray noMemo = SmallTable(0x83, 'M');
    noMemo[64 + 16] = 10;
    noMemo[10] = 16;
    // left(97) keeps the header, and the old record is replaced by one of 16 bytes.
    noMemo = noMemo.left(97) + " abc           1\x1A";
    // "truncated" keeps 20 bytes, less than the 32-byte header. "cut" keeps only 3 bytes of the
    // 9-byte record, so the one record does not fit.
    const TCase cases[] = {
        {"truncated", SmallTable().left(20), "too short"},
        {"cut", SmallTable().left(100), "record count 1 does not fit"},
        {"count", countTooBig, "record count 3 does not fit"},
        {"header", headerTooLong, "header length 240 does not fit"},
        {"reclen", recordTooShort, "do not fit the record length"},
        {"unknown", SmallTable(0x03, 'Z'), "unknown type 'Z'"},
        {"version", SmallTable(0x99), "not a dBase table"},
        {"nomemo", noMemo, "memo file nomemo.dbt is missing"},
    };
    QTemporaryDir dir;
    // Each case gets its own file named after it, so each error must name the right file.
    for (const TCase& c : cases) testenv::WriteFile(dir.filePath(QString::fromLatin1(c.Name) + ".dbf"), c.Bytes);
    testenv::WriteFile(dir.filePath("good.dbf"), SmallTable());
    TDb db(dir.path());
    // A damaged table in the same folder does not stop a good one from being read.
    EXPECT_EQ(Query(db, "select name, num from good"), (std::vector<TRow>{{"abc", "42"}}));
    for (const TCase& c : cases) {
        QString err;
        Query(db, QStringLiteral("select * from %1").arg(c.Name), &err);
        EXPECT_TRUE(err.contains(QString::fromLatin1(c.Name) + ".dbf") && err.contains(QString::fromLatin1(c.Message)))
            << c.Name << ": " << err.toStdString();
        // An insert into a damaged table is refused too.
        EXPECT_FALSE(Exec(db, QStringLiteral("insert into %1 values (1)").arg(c.Name)).isEmpty());
    }
    // A folder that does not exist, or a format the engine does not serve, throws when the folder
    // is opened.
    EXPECT_THROW(desktable::OpenFolder(dir.filePath("missing"), "dBase IV"), ESarnError);
    EXPECT_THROW(desktable::OpenFolder(dir.path(), "Lotus WK4"), ESarnError);
}

TEST(DeskTable, MemoBlockBeyondTheMemoFileIsAnError)
{
    QTemporaryDir dir;
    {
        TDb db(dir.path(), QStringLiteral("dBase III"));
        bool handled;
        desktable::ExecuteDDL(db, "create table m (a MEMO)", &handled);
        ASSERT_EQ(Exec(db, "insert into m values ('text')"), QString());
    }
    QByteArray dbf = testenv::ReadFile(dir.filePath("m.dbf"));
    // The memo field holds its block number as ten right-aligned characters. Turning "1" into
    // "999" points it past the end of m.dbt.
    dbf.replace("         1", "       999");
    testenv::WriteFile(dir.filePath("m.dbf"), dbf);
    TDb db(dir.path());
    QString err;
    Query(db, "select a from m", &err);
    EXPECT_TRUE(err.contains("m.dbt") && err.contains("block 999")) << err.toStdString();
}

TEST(DeskTable, TextFolderReadsCommaSeparatedTables)
{
    QTemporaryDir dir;
    // The file starts with a UTF-8 byte-order mark. A doubled quote inside a quoted field stands
    // for one quote, quoted fields may hold line feeds, and empty fields arrive as NULL.
    testenv::WriteFile(dir.filePath("people.csv"),
                       "\xEF\xBB\xBFname,age,score\r\n\"Smith, J\",41,2.5\r\n\"say \"\"hi\"\"\nthere\",,3\r\nAnn,7,\r\n");
    // The folder also holds a dBase file, while the text format reads only the CSV files.
    testenv::WriteFile(dir.filePath("ignored.dbf"), SmallTable());
    TDb db(dir.path(), QStringLiteral("text"));
    EXPECT_EQ(Query(db, "select name, age, score from people"),
              (std::vector<TRow>{{"Smith, J", "41", "2.50"}, {"say \"hi\"\nthere", "<null>", "3.00"}, {"Ann", "7", "<null>"}}));
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "select name, age, score from people", -1, &st, nullptr), SQLITE_OK);
    // Text columns are as wide as their longest value: say "hi", a line feed and there make 14
    // characters once the quotes are undoubled. Whole numbers give INTEGER, and 2.5 gives DOUBLE.
    EXPECT_STREQ(sqlite3_column_decltype(st, 0), "VARCHAR(14)");
    EXPECT_STREQ(sqlite3_column_decltype(st, 1), "INTEGER");
    EXPECT_STREQ(sqlite3_column_decltype(st, 2), "DOUBLE");
    sqlite3_finalize(st);
    // Text tables are read-only: insert, drop and create are refused, and the CSV file remains.
    EXPECT_FALSE(Exec(db, "insert into people values ('x', 1, 1)").isEmpty());
    EXPECT_FALSE(Exec(db, "drop table people").isEmpty());
    bool handled;
    EXPECT_THROW(desktable::ExecuteDDL(db, "create table t (a char(1))", &handled), ESarnError);
    EXPECT_TRUE(QFile::exists(dir.filePath("people.csv")));
}

TEST(DeskTable, RegistersTheJetFormatsItServes)
{
    // The machine registry is cleared before and after, so the check sees only what
    // RegisterFormats writes and leaves nothing for other tests.
    machreg::Clear();
    desktable::RegisterFormats();
    EXPECT_EQ(machreg::SubKeys("Software\\Microsoft\\Jet"), QStringList{"4.0"});
    EXPECT_EQ(machreg::SubKeys("Software\\Microsoft\\Jet\\4.0\\ISAM Formats"),
              (QStringList{"dBase 5.0", "dBase III", "dBase IV", "Excel 3.0", "Excel 4.0", "Excel 5.0", "Excel 8.0",
                           "HTML Import", "Paradox 3.X", "Paradox 4.X", "Paradox 5.X", "Paradox 7.X", "Text"}));
    // Every registered format name must be served when written in upper case.
    for (const QString& f : machreg::SubKeys("Software\\Microsoft\\Jet\\4.0\\ISAM Formats"))
        EXPECT_TRUE(desktable::ServesFormat(f.toUpper())) << f.toStdString();
    EXPECT_FALSE(desktable::ServesFormat("Lotus WK4"));
    machreg::Clear();
}

// ---- Visual FoxPro database containers -------------------------------------

// Every row of a query, each value as canonical text: NULL "<null>", numbers
// with four decimals unless whole, blobs in hex.
std::vector<TRow> CanonicalRows(sqlite3* db, const QString& sql, QString* error = nullptr)
{
    // Works like Query, except that floats get four decimals and blobs arrive as lower-case hex.
    // This is the form canon() in DbfreadRows writes, so both sides compare as plain text.
    std::vector<TRow> rows;
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr);
    while (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        TRow row;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            switch (sqlite3_column_type(st, c)) {
            case SQLITE_NULL: row << QStringLiteral("<null>"); break;
            // 1234.5 becomes "1234.5000", while a value SQLite holds as an integer stays "5", as
            // Python writes ints with str().
            case SQLITE_FLOAT: row << QString::number(sqlite3_column_double(st, c), 'f', 4); break;
            case SQLITE_BLOB:
                row << QString::fromLatin1(QByteArray(static_cast<const char*>(sqlite3_column_blob(st, c)),
                                                      sqlite3_column_bytes(st, c)).toHex());
                break;
            default: row << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)));
            }
        }
        rows.push_back(row);
        rc = SQLITE_OK;
    }
    const QString msg = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(st);
    if (error) *error = (rc == SQLITE_DONE || rc == SQLITE_OK) ? QString() : msg;
    else EXPECT_TRUE(rc == SQLITE_DONE || rc == SQLITE_OK) << sql.toStdString() << ": " << msg.toStdString();
    return rows;
}

// The rows of a table file as dbfread reads them, canonical as above.
std::vector<TRow> DbfreadRows(const QString& dir, const QString& table)
{
    QString out;
    // QString::arg replaces only %1, the table's path. The strftime and %.4f markers have no digit
    // after the percent sign, so they pass through unchanged. The _NULLFLAGS column dbfread
    // reports is dropped from each row.
    EXPECT_EQ(RunPython(dir, QStringLiteral(R"(
import datetime, decimal, json, dbfread
def canon(v):
    if v is None: return '<null>'
    if isinstance(v, bool): return '1' if v else '0'
    if isinstance(v, int): return str(v)
    if isinstance(v, (float, decimal.Decimal)): return '%.4f' % v
    if isinstance(v, datetime.datetime): return v.strftime('%Y-%m-%d %H:%M:%S')
    if isinstance(v, datetime.date): return v.isoformat()
    if isinstance(v, bytes): return v.hex()
    return v
rows = [[canon(v) for k, v in r.items() if k != '_NULLFLAGS'] for r in dbfread.DBF('%1', encoding='cp1252')]
print(json.dumps(rows))
)").arg(table), &out), 0) << out.toStdString();
    std::vector<TRow> rows;
    // Each row is a JSON array of strings. Output that is not JSON, such as a traceback, yields no
    // rows, and the callers' size checks then fail.
    for (const QJsonValue& r : QJsonDocument::fromJson(out.toUtf8()).array()) {
        TRow row;
        for (const QJsonValue& v : r.toArray()) row << v.toString();
        rows.push_back(row);
    }
    return rows;
}

bool MakeContainer(const QString& dir, QString* out)
{
    // The fixture script from the source tree writes the container and its tables into dir, and
    // out collects its output for the failure message.
    return testenv::RunCommand(QStringLiteral("%1 '%2/fixtures/foxpro/make_container.py' '%3' 2>&1")
                                   .arg(Python(), testenv::SourceDir(), dir), out) == 0;
}

TEST(DeskTable, FoxProContainerOpensItsTablesWithTheirLongFieldNames)
{
    if (Python().isEmpty()) GTEST_SKIP() << "python3-dbf is not installed";
    QTemporaryDir dir;
    QString out;
    ASSERT_TRUE(MakeContainer(dir.path(), &out)) << out.toStdString();
    // The database is opened from the .dbc file itself, not from its folder.
    TDb db(dir.filePath("shop.dbc"), QLatin1String(desktable::kFoxProContainer));

    // The container's tables, not the dropped one nor the free one.
    EXPECT_EQ(Query(db, "select name from sqlite_master where type = 'table' order by name"),
              (std::vector<TRow>{{"customer"}, {"database_paths"}, {"order_lines"}, {"variable"}}));
    // Fields are named by the long names the container stores, in the table's field order.
    EXPECT_EQ(Query(db, "select group_concat(name, ',') from pragma_table_info('order_lines')"),
              (std::vector<TRow>{{"order_number,customer_number,amount_due"}}));

    // Every field type python3-dbf writes, by the long names, as dbfread
    // reads the table file itself.
    const std::vector<TRow> customers = DbfreadRows(dir.path(), "customer.dbf");
    // Columns follow the file's field order, so [1] is the customer's name.
    ASSERT_EQ(customers.size(), 2u);
    EXPECT_EQ(customers[0][1], QString::fromUtf8("Müller & Söhne"));
    EXPECT_EQ(CanonicalRows(db, "select customer_number, name_of_customer, account_balance, joined_timestamp, "
                                "notes_about_customer, discount_rate, is_active_customer, date_of_birth, photo_picture, "
                                "quantity_ordered from customer order by customer_number"),
              customers);
    // A table in a subfolder whose file name differs in case from the
    // container's, joined by long names.
    const std::vector<TRow> orders = DbfreadRows(dir.path(), "data/Orders.dbf");
    ASSERT_EQ(orders.size(), 3u);
    // The expected join keeps dbfread's record order of the orders file. It matches ORDER BY
    // order_number only while the fixture writes the orders in that order.
    std::vector<TRow> expected;
    for (const TRow& o : orders)
        for (const TRow& c : customers)
            if (o[1] == c[0]) expected.push_back({o[0], c[1], o[2]});
    EXPECT_EQ(CanonicalRows(db, "select o.order_number, c.name_of_customer, o.amount_due from order_lines o "
                                "join customer c on c.customer_number = o.customer_number order by o.order_number"),
              expected);

    // Varchar (trailing blanks kept, a full-length value, NULL), varbinary
    // and blob fields, as the fixture wrote them; the deleted record is gone.
    EXPECT_EQ(CanonicalRows(db, "select short_code, optional_note, raw_bytes, document from variable"),
              (std::vector<TRow>{{"ab  ", QString::fromUtf8("Grüße"), "0001ff", "2550444600" "9f"},
                                 {"0123456789", "<null>", "3132333435363738", "<null>"}}));
    // Variable-length fields declare their types: varchar keeps its width, while varbinary and
    // blob are both BLOB.
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "select short_code, raw_bytes, document from variable", -1, &st, nullptr), SQLITE_OK);
    EXPECT_STREQ(sqlite3_column_decltype(st, 0), "VARCHAR(10)");
    EXPECT_STREQ(sqlite3_column_decltype(st, 1), "BLOB");
    EXPECT_STREQ(sqlite3_column_decltype(st, 2), "BLOB");
    sqlite3_finalize(st);

    // Read-only: a change is refused and no file is touched.
    const QByteArray before = testenv::ReadFile(dir.filePath("customer.dbf"));
    // Tables of a container are read-only: the update's error says so, and customer.dbf stays byte
    // for byte the same.
    const QString err = Exec(db, "update customer set name_of_customer = 'x'");
    EXPECT_TRUE(err.contains("read-only")) << err.toStdString();
    EXPECT_EQ(testenv::ReadFile(dir.filePath("customer.dbf")), before);
}

TEST(DeskTable, FoxProContainerFaults)
{
    if (Python().isEmpty()) GTEST_SKIP() << "python3-dbf is not installed";
    QTemporaryDir dir;
    QString out;
    ASSERT_TRUE(MakeContainer(dir.path(), &out)) << out.toStdString();
    const QString dbc = dir.filePath("shop.dbc");
    // A table file that is gone: the others open, the missing one names its file.
    ASSERT_TRUE(QFile::remove(dir.filePath("data/Orders.dbf")));
    {
        // With one table file gone, the connection still opens and the other tables can be read.
        TDb db(dbc, QLatin1String(desktable::kFoxProContainer));
        EXPECT_EQ(Query(db, "select count(*) from customer"), (std::vector<TRow>{{"2"}}));
        QString error;
        Query(db, "select * from order_lines", &error);
        // The error names the file as the container records it, in upper case, not as it was named
        // on disk.
        EXPECT_TRUE(error.contains("ORDERS.DBF")) << error.toStdString();
    }
    // A free table is no container; nor is a container without its memo file.
    struct {
        QString file;
        const char* reason;
    } cases[] = {{dir.filePath("free.dbf"), "not a Visual FoxPro database container"},
                 {dbc, "the memo file shop.dct is missing"}};
    // The .dct is moved away before the loop, so the container case must fail for that reason.
    // free.dbf must fail as not being a container.
    ASSERT_TRUE(QFile::rename(dir.filePath("shop.dct"), dir.filePath("elsewhere.dct")));
    for (const auto& c : cases) {
        try {
            // An open that succeeds reaches ADD_FAILURE. A refused one throws ESarnError from the
            // constructor, and its message must give the case's reason.
            TDb db(c.file, QLatin1String(desktable::kFoxProContainer));
            ADD_FAILURE() << "opened " << c.file.toStdString();
        } catch (const ESarnError& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(c.reason)) << e.what();
        }
    }
}

// A free Visual FoxPro table with varchar, varbinary and blob fields takes
// new records: a shorter value sets its length bit in _NullFlags and keeps its
// length in the field's last byte.
TEST(DeskTable, VarcharAndVarbinaryFieldsAreWrittenWithTheirLengthBits)
{
    if (Python().isEmpty()) GTEST_SKIP() << "python3-dbf is not installed";
    // Only variable.dbf and its .fpt are copied into a second folder, so there they open as a free
    // table.
    QTemporaryDir fixture, dir;
    QString out;
    ASSERT_TRUE(MakeContainer(fixture.path(), &out)) << out.toStdString();
    for (const char* f : {"variable.dbf", "variable.fpt"}) ASSERT_TRUE(QFile::copy(fixture.filePath(f), dir.filePath(f)));
    {
        // Opened as a plain folder, fields go by the ten-character names in the file, so
        // optional_note is optional_n here.
        TDb db(dir.path());
        // 'xy ' is shorter than the 10-character short_code, and X'00ff' is shorter than the
        // 8-byte raw_bytes, so both need length bits. The second row fills both fields to full
        // width.
        ASSERT_EQ(Exec(db, "insert into variable values ('xy ', NULL, X'00ff', X'aa')"), QString());
        ASSERT_EQ(Exec(db, "insert into variable values ('0123456789', 'twenty characters!!!', X'0102030405060708', NULL)"), QString());
        // Eleven characters do not fit the 10-character varchar, so the insert is refused.
        EXPECT_FALSE(Exec(db, "insert into variable values ('eleven char', NULL, NULL, NULL)").isEmpty());
        // The fixture's file holds three records, the deleted one included, so rowid > 3 keeps
        // just the two new rows. The trailing blank of 'xy ' is kept.
        EXPECT_EQ(CanonicalRows(db, "select short_code, optional_n, raw_bytes, document from variable where rowid > 3"),
                  (std::vector<TRow>{{"xy ", "<null>", "00ff", "aa"},
                                     {"0123456789", "twenty characters!!!", "0102030405060708", "<null>"}}));
    }
    // Records 4 and 5 byte by byte (44 bytes each after a 456-byte header).
    const QByteArray file = testenv::ReadFile(dir.filePath("variable.dbf"));
    ASSERT_GE(file.size(), 456 + 5 * 44);
    // Record n starts at 456 + (n - 1) * 44, so records 4 and 5 start at bytes 588 and 632.
    const QByteArray r4 = file.mid(456 + 3 * 44, 44), r5 = file.mid(456 + 4 * 44, 44);
    // short_code follows the deletion flag. "xy " is padded with blanks, and the field's last byte
    // holds its length, 3.
    EXPECT_EQ(r4.mid(1, 10), QByteArray("xy       \x03", 10));
    // raw_bytes starts at offset 31 and holds 00 ff, then zero padding, then the length 2 in its
    // last byte.
    EXPECT_EQ(r4.mid(31, 8), QByteArray("\x00\xff\x00\x00\x00\x00\x00\x02", 8));
    // Bits: short_code length, optional_n length, optional_n null,
    // raw_bytes length, document null.
    EXPECT_EQ(uint8_t(r4[43]), 0x0D);
    EXPECT_EQ(r5.mid(1, 10), QByteArray("0123456789"));
    // In record 5, short_code, the 20-character optional_n and raw_bytes are all full, so no
    // length bit is set; only document's null bit, 0x10, is.
    EXPECT_EQ(uint8_t(r5[43]), 0x10);
}

// CREATE TABLE ... CHARACTER SET: the table's language byte, its field
// names (letters beyond ASCII in their own case, so that a query names them
// as they were given) and its text in that code page (UTF8: UTF-8); text the code page
// cannot hold is refused and the table stays as it was; a DOUBLE(24,15)
// field holds every double whole and a wide decimal every digit (all its
// values then arrive as their decimal texts, -12.5 as "-12.5"). dbfread
// reads the file back (SQLite's printf writes a zero without its sign: the
// sign of -0.0 is seen in the file).
TEST(DeskTable, CreateTableInACharacterSetKeepsLettersDigitsAndDoubles)
{
    QTemporaryDir dir;
    struct TCase {
        const char* charset;
        int languageByte;
        const char* refused;  // a text the code page cannot hold, or nullptr
    };
    // Python prints the language byte in decimal, so 0x26 is expected as "38" and the UTF8 case as
    // "0".
    for (const TCase& tc : {TCase{"cp866", 0x26, "你好"}, TCase{"UTF8", 0x00, nullptr}}) {
        SCOPED_TRACE(tc.charset);
        const QString table = QStringLiteral("t_") + QString::fromLatin1(tc.charset).toLower();
        {
            TDb db(dir.path());
            bool handled = false;
            // The quoted field name Имя keeps its case. The decimal field is wider than a double
            // holds, and the double field is DOUBLE(24,15).
            desktable::ExecuteDDL(db, QStringLiteral("create table %1 (\"Имя\" CHAR(20), n DECIMAL(32,10), d DOUBLE(24,15)) CHARACTER SET %2")
                                          .arg(table, QLatin1String(tc.charset)),
                                  &handled);
            // The second row holds Cyrillic for cp866, which that code page can hold, and Chinese
            // with an emoji for UTF8.
            EXPECT_EQ(Exec(db, QStringLiteral("insert into %1 values ('Привет ёж', '12345678901234567890.0123456789', 0.30000000000000004), "
                                              "('%2', '-12.5', -0.0)")
                                   .arg(table, QString::fromUtf8(tc.refused ? "Ёлка" : "你好 😀"))),
                      QString());
            if (tc.refused) {
                // Chinese has no place in code page 866, so the insert is refused with a message
                // naming the code page.
                const QString error = Exec(db, QStringLiteral("insert into %1 values ('%2', 1, 1)").arg(table, QString::fromUtf8(tc.refused)));
                EXPECT_TRUE(error.contains(QStringLiteral("code page 866"))) << error.toStdString();
            }
            QStringList got;
            // The double is printed with 17 significant digits, so 0.30000000000000004 must arrive
            // whole. Each row is joined with '|' for one text comparison.
            for (const TRow& r : Query(db, QStringLiteral("select \"Имя\", n, case when d = 0 then 'zero' else printf('%!.17g', d) end from %1").arg(table))) got << r.join(u'|');
            EXPECT_EQ(got.join(u'\n').toStdString(),
                      QStringLiteral("Привет ёж|12345678901234567890.0123456789|0.30000000000000004\n%1|-12.5|zero")
                          .arg(QString::fromUtf8(tc.refused ? "Ёлка" : "你好 😀"))
                          .toStdString());
        }
        QString out;
        // dbfread reads raw bytes. For cp866 it is left to pick the encoding itself; for UTF8 it
        // is told utf-8. Each value is decoded and stripped of padding.
        ASSERT_EQ(testenv::RunCommand(QStringLiteral("/usr/bin/python3 -c \"import sys, dbfread\n"
                                                     "t = dbfread.DBF(sys.argv[1], encoding=None if %2 else 'utf-8', raw=True)\n"
                                                     "print(t.header.language_driver, t.field_names)\n"
                                                     "for r in t: print([v.decode(t.encoding).strip() for v in r.values()])\" '%1'")
                                          .arg(dir.filePath(table + QStringLiteral(".dbf")), tc.refused ? QStringLiteral("1") : QStringLiteral("0")),
                                      &out),
                  0)
            << out.toStdString();
        // The file holds the decimal at its scale, "-12.5000000000", where the query gave "-12.5".
        EXPECT_EQ(out.toStdString(),
                  QStringLiteral("%1 ['Имя', 'N', 'D']\n"
                                 "['Привет ёж', '12345678901234567890.0123456789', '0.30000000000000004']\n"
                                 "['%2', '-12.5000000000', '-0.000000000000000']\n")
                      .arg(tc.languageByte)
                      .arg(QString::fromUtf8(tc.refused ? "Ёлка" : "你好 😀"))
                      .toStdString());
    }
}

}  // namespace

// An N field of more digits than a double holds (N(30,10)): once a value of
// the file needs them, every value of the field arrives as its decimal text
// with every digit, and ORDER BY, MIN and MAX take them as the numbers they
// write (exactly: two values apart only in their 25th digit keep their
// order), comparisons with numbers as numbers; a field whose values a double
// holds stays a field of doubles. Against Python's decimal ordering of the
// file's own texts.
TEST(DeskTable, NumericFieldsOfMoreDigitsThanADoubleSortAsNumbers)
{
    if (Python().isEmpty()) GTEST_SKIP() << "python3-dbf is not installed";
    QTemporaryDir dir;
    QString out;
    ASSERT_EQ(RunPython(dir.path(), QStringLiteral(R"(
import dbf, random, json, struct
import decimal
from decimal import Decimal
decimal.getcontext().prec = 60
random.seed(2028)
vals = ['9.5', '10.25', '100', '2', '-0.5', '0', '-0.0000000001',
        '1234567890123456789.1234567891', '1234567890123456789.1234567890',
        '-123456789012345678.1234567891', '9999999999999999999.9999999999', '0.0000000001']
for i in range(400):
    whole = random.choice([random.randint(-99, 999), random.randint(-10 ** 18 + 1, 10 ** 19 - 1)])
    frac = str(random.randint(0, 10 ** 10 - 1)).zfill(10)[:random.randint(0, 10)]
    vals.append(('%d.%s' % (whole, frac)) if frac else str(whole))
# python3-dbf makes N fields of at most 19 digits: v is made a C(30) field
# holding the values as dBase writes them (right-aligned, at the field's
# scale), and its descriptor then made N(30,10).
t = dbf.Table('n.dbf', 'id N(5,0); v C(30); w N(19,15)', dbf_type='db3')
t.open(mode=dbf.READ_WRITE)
for i, v in enumerate(vals):
    t.append((i, format(Decimal(v).quantize(Decimal('1e-10')), 'f').rjust(30), Decimal(i) / 4))
t.append((len(vals), None, None))
t.close()
raw = bytearray(open('n.dbf', 'rb').read())
count, header, reclen = struct.unpack('<IHH', bytes(raw[4:12]))
assert raw[64:65] == b'V' and raw[64 + 11:64 + 12] == b'C'
raw[64 + 11] = ord('N')
raw[64 + 17] = 10
# The empty last record: blanks, as a NULL number is written.
open('n.dbf', 'wb').write(raw)
raw = bytes(raw)
texts = [raw[header + i * reclen + 6: header + i * reclen + 36].decode().strip() for i in range(len(vals))]
nums = [Decimal(x) for x in texts]
def plain(d):
    s = format(d, 'f')
    if '.' in s: s = s.rstrip('0').rstrip('.')
    return '0' if s in ('-0', '') else s
order = sorted(range(len(vals)), key=lambda i: (nums[i], i))
print(json.dumps({'order': order, 'texts': [plain(d) for d in nums],
                  'gt': [i for i in range(len(vals)) if nums[i] > Decimal('123456.25')],
                  'min': plain(min(nums)), 'max': plain(max(nums))}))
)"), &out), 0) << out.toStdString();
    // The script prints one JSON object: the record ids ordered by value then id, each value's
    // plain text, the ids above 123456.25, and the minimum and maximum.
    const QJsonObject expected = QJsonDocument::fromJson(out.toUtf8()).object();
    ASSERT_FALSE(expected.isEmpty()) << out.toStdString();
    TDb db(dir.path(), QStringLiteral("dBase IV"));
    auto column = [&](const char* sql) {
        QStringList values;
        for (const TRow& r : Query(db, QString::fromLatin1(sql))) values << r[0];
        return values;
    };
    // Turns an array of record ids from the expected object into texts, as column returns them.
    auto ints = [&](const char* key) {
        QStringList values;
        for (const auto& v : expected[QLatin1String(key)].toArray()) values << QString::number(v.toInt());
        return values;
    };
    // Python sorts by (value, index), so equal values are ordered by id, as the query orders them.
    // The descending query must be the exact reverse.
    EXPECT_EQ(column("select id from n where v is not null order by v, id"), ints("order"));
    EXPECT_EQ(column("select id from n where v is not null order by v desc, id desc"),
              [&] { QStringList r = ints("order"); std::reverse(r.begin(), r.end()); return r; }());
    QStringList texts;
    for (const auto& v : expected["texts"].toArray()) texts << v.toString();
    // Each value arrives as its decimal text without trailing zeros. '-0.5', written
    // "-0.5000000000" in the file, arrives as "-0.5", and a zero as "0".
    EXPECT_EQ(column("select v from n where v is not null order by id"), texts);
    // group by 1 gives one row per type, so a single "text" means every non-null v arrives as
    // text.
    EXPECT_EQ(column("select typeof(v) from n where v is not null group by 1"), QStringList{QStringLiteral("text")});
    // MIN and MAX compare the texts as numbers, and the last record's NULL is ignored.
    EXPECT_EQ(column("select min(v) from n"), QStringList{expected["min"].toString()});
    EXPECT_EQ(column("select max(v) from n"), QStringList{expected["max"].toString()});
    // Comparison with the number 123456.25 is numeric, not by text.
    EXPECT_EQ(column("select id from n where v > 123456.25 order by id"), ints("gt"));
    // The field of values a double holds stays one of doubles, its declared
    // type (the field the program makes) unchanged for both.
    EXPECT_EQ(column("select typeof(w) from n where w is not null group by 1"), QStringList{QStringLiteral("real")});
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "select v, w from n", -1, &st, nullptr), SQLITE_OK);
    // v's 30,10 comes from the descriptor the script patched; both declared types keep their width
    // and scale.
    EXPECT_STREQ(sqlite3_column_decltype(st, 0), "NUMERIC(30,10)");
    EXPECT_STREQ(sqlite3_column_decltype(st, 1), "NUMERIC(19,15)");
    sqlite3_finalize(st);
}

// dBase N fields are numbers whatever their scale: python3-dbf writes N(19,15)
// values (a double written at the field's scale, "996.341059999999997"), and
// the engine must order them, compare them and take their MIN and MAX as
// numbers, each value the double of the field's digits as Python reads them
// from the file's bytes. A value of more digits than a double holds arrives
// with every digit.
TEST(DeskTable, NumericFieldsOfAnyScaleAreNumbers)
{
    if (Python().isEmpty()) GTEST_SKIP() << "python3-dbf is not installed";
    QTemporaryDir dir;
    QString out;
    ASSERT_EQ(RunPython(dir.path(), QStringLiteral(R"(
import dbf, random, json, struct
from decimal import Decimal
random.seed(28)
vals = ['9.5', '10.25', '100', '2', '-0.5', '0']
for i in range(300):
    ip = random.randint(-99, 999)
    frac = random.randint(0, 10 ** 11 - 1)
    digits = random.randint(0, 11)
    vals.append('%d.%s' % (ip, str(frac).zfill(11)[:digits]) if digits else str(ip))
t = dbf.Table('n.dbf', 'id N(5,0); v N(19,15); w N(19,9)', dbf_type='db3')
t.open(mode=dbf.READ_WRITE)
for i, v in enumerate(vals):
    t.append((i, Decimal(v), None))
t.append((len(vals), None, None))
t.close()
# The field's text as the file holds it.
raw = bytearray(open('n.dbf', 'rb').read())
count, header, reclen = struct.unpack('<IHH', bytes(raw[4:12]))
# More digits than a double holds, written into the last record's w field.
at = header + len(vals) * reclen + 25
raw[at:at + 19] = b'123456789.123456789'
open('n.dbf', 'wb').write(raw)
texts = [raw[header + i * reclen + 6: header + i * reclen + 25].decode().strip() for i in range(len(vals))]
nums = [float(x) for x in texts]
order = sorted(range(len(vals)), key=lambda i: (nums[i], i))
print(json.dumps({'order': order, 'values': nums, 'texts': texts,
                  'gt9': [i for i in range(len(vals)) if nums[i] > 9], 'min': min(nums), 'max': max(nums)}))
)"), &out), 0) << out.toStdString();
    const QJsonObject expected = QJsonDocument::fromJson(out.toUtf8()).object();
    ASSERT_FALSE(expected.isEmpty()) << out.toStdString();
    // Some fields hold more digits than their double's shortest text.
    int longer = 0;
    // A text over 17 characters, such as "996.341059999999997" with 19, has more digits than its
    // double's shortest text. At least ten must, so the reading of such digits is really
    // exercised.
    for (const auto& v : expected["texts"].toArray()) longer += v.toString().size() > 17;
    EXPECT_GT(longer, 10);
    TDb db(dir.path(), QStringLiteral("dBase IV"));
    QStringList ids;
    sqlite3_stmt* st = nullptr;
    // Ordered by v and then id, the same key as Python's sort.
    ASSERT_EQ(sqlite3_prepare_v2(db, "select id, v from n where v is not null order by v, id", -1, &st, nullptr), SQLITE_OK);
    while (sqlite3_step(st) == SQLITE_ROW) ids << QString::number(sqlite3_column_int(st, 0));
    sqlite3_finalize(st);
    QStringList expectedIds;
    for (const auto& v : expected["order"].toArray()) expectedIds << QString::number(v.toInt());
    EXPECT_EQ(ids, expectedIds);
    ASSERT_EQ(sqlite3_prepare_v2(db, "select v from n where v is not null order by id", -1, &st, nullptr), SQLITE_OK);
    const QJsonArray values = expected["values"].toArray();
    // Each value must be a float exactly equal to what Python's float() reads from the same text;
    // on failure the file's text is shown.
    for (qsizetype i = 0; sqlite3_step(st) == SQLITE_ROW; ++i) {
        ASSERT_LT(i, values.size());
        EXPECT_EQ(sqlite3_column_type(st, 0), SQLITE_FLOAT) << expected["texts"].toArray()[i].toString().toStdString();
        EXPECT_EQ(sqlite3_column_double(st, 0), values[i].toDouble()) << expected["texts"].toArray()[i].toString().toStdString();
    }
    sqlite3_finalize(st);
    QStringList above;
    for (const TRow& r : Query(db, "select id from n where v > 9 order by id")) above << r[0];
    QStringList expectedAbove;
    for (const auto& v : expected["gt9"].toArray()) expectedAbove << QString::number(v.toInt());
    EXPECT_EQ(above, expectedAbove);
    // MIN and MAX of v arrive as floats exactly equal to Python's results.
    ASSERT_EQ(sqlite3_prepare_v2(db, "select min(v), max(v) from n", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_type(st, 0), SQLITE_FLOAT);
    EXPECT_EQ(sqlite3_column_double(st, 0), expected["min"].toDouble());
    EXPECT_EQ(sqlite3_column_double(st, 1), expected["max"].toDouble());
    sqlite3_finalize(st);
    // More digits than a double holds: every digit arrives.
    ASSERT_EQ(sqlite3_prepare_v2(db, "select w from n where v is null", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_type(st, 0), SQLITE_TEXT);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "123456789.123456789");
    sqlite3_finalize(st);
}
