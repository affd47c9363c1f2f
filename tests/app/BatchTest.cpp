// The program as a process in batch mode over real databases: a path table in
// SQLite listing SQLite databases and the PostgreSQL server, SQL from a file
// with a parameter and a macro from the command line, every output mode.
#include "ADODB.h"
#include "SqlFixtures.h"
#include "TestEnv.h"
#include "kvODBCUtils.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

// Both sides are converted to std::string so that a failing check prints the two texts readably;
// either argument may be a QString or a string literal.
#define EXPECT_QEQ(a, b) EXPECT_EQ(QString(a).toStdString(), QString(b).toStdString())

namespace {

// SqliteConn turns a database file path into a connection string; it is used both to build
// fixtures through Exec and as the constr value stored in the path table.
const auto SqliteConn = testenv::SqliteConnection;
const auto Exec = testenv::ExecSQL;

using TResult = testenv::TProgramResult;

// Every run goes through the same helper, which takes the temporary folder as home, so runs read
// no settings from the real user's home.
TResult RunSarn(const QStringList& arguments, const QString& home)
{
    return testenv::RunProgram(arguments, home);
}

// Each test gets its own QTemporaryDir, so the databases, SQL files, outputs and logs of one test
// never meet those of another.
class BatchFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        // An ASSERT inside SetUp stops the test before its body when ODBC cannot be started, and
        // prints the reason given.
        ASSERT_TRUE(StartODBC(&error)) << error.toStdString();
    }
    // Creates <name>.db with an items table of two rows, ids base and base + 1, labelled 'a' and
    // 'b' plus the id; for example, base 10 gives (10, 'a10') and (11, 'b11').
    QString MakeDb(const QString& name, int base)
    {
        const QString file = dir.filePath(name + QStringLiteral(".db"));
        Exec(SqliteConn(file), {QStringLiteral("create table items (id integer, label varchar(20), since date)"),
                                QStringLiteral("insert into items values (%1, 'a%1', '2026-01-01')").arg(base),
                                QStringLiteral("insert into items values (%1, 'b%1', '2026-02-01')").arg(base + 1)});
        return file;
    }
    // The path table: (num, name, constr) rows in paths.db.
    QString MakePaths(const QList<QStringList>& rows)
    {
        // Always paths.db in the test's folder, so a second path table in the same test needs the
        // file removed first, as the text test does before its second run.
        const QString file = dir.filePath(QStringLiteral("paths.db"));
        QStringList sql{QStringLiteral("create table dbs (num varchar(5), name varchar(30), constr varchar(250))")};
        for (const QStringList& r : rows) {
            QStringList q;
            // v is a copy, so the rows passed in are not changed; each value becomes a SQL literal
            // with its single quotes doubled, so O'Neil is written as 'O''Neil'.
            for (QString v : r) q << QLatin1Char('\'') + v.replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
            sql << QStringLiteral("insert into dbs values (%1)").arg(q.join(QLatin1Char(',')));
        }
        Exec(SqliteConn(file), sql);
        // The connection string is returned, not the file path, because it is what
        // /pathdbconstring takes.
        return SqliteConn(file);
    }
    // Switches shared by the runs: the path table and its three columns, the SQL file, the integer
    // parameter MINID with the value 2, the macro TBL standing for items, and the log. Each test
    // adds its own destination.
    QStringList Common(const QString& pathConn, const QString& sqlFile)
    {
        return {QStringLiteral("/pathdbconstring=") + pathConn, QStringLiteral("/pathdbtable=dbs"),
                QStringLiteral("/pathdbnumfieldname=num"), QStringLiteral("/pathdbnamefieldname=name"),
                QStringLiteral("/pathdbadoconstringfieldname=constr"), QStringLiteral("/sqlfile=") + sqlFile,
                QStringLiteral("/queryparam_MINID=[integer][2]"), QStringLiteral("/querymacro_TBL=[items]"),
                QStringLiteral("/logfilename=") + dir.filePath(QStringLiteral("run.log"))};
    }
    QTemporaryDir dir;
};

TEST_F(BatchFixture, ParametersMacrosAndEveryOutputModeOverSqliteAndPostgres)
{
    SARN_REQUIRE_PG(pg);
    // The table is dropped first, so a table left on the shared server by an earlier, stopped run
    // does not make the create fail.
    Exec(pg, {QStringLiteral("drop table if exists items"),
              QStringLiteral("create table items (id integer, label varchar(20), since date)"),
              QStringLiteral("insert into items values (40, 'pg', '2026-03-01')")});
    // The SQLite databases use bases 1, 10 and 20, so with MINID = 2 the first one keeps only its
    // row 2 and the other two keep both rows.
    const QString pathConn = MakePaths({{QStringLiteral("1"), QStringLiteral("one"), SqliteConn(MakeDb(QStringLiteral("one"), 1))},
                                        {QStringLiteral("2"), QStringLiteral("two"), SqliteConn(MakeDb(QStringLiteral("two"), 10))},
                                        {QStringLiteral("3"), QStringLiteral("three"), SqliteConn(MakeDb(QStringLiteral("three"), 20))},
                                        {QStringLiteral("4"), QStringLiteral("pg"), pg}});
    const QString sqlFile = dir.filePath(QStringLiteral("q.sql"));
    // After the macro and the parameter are applied, this reads as: select id, label from items
    // where id >= 2 order by id.
    testenv::WriteFile(sqlFile, "select id, label from <<TBL>>\nwhere id >= :MINID\norder by id\n");

    // One CSV for the run.
    QStringList args = Common(pathConn, sqlFile);
    // No /destformat is given; the file asked for is all.csv, and the text expected below is CSV.
    args << QStringLiteral("/destfilename=") + dir.filePath(QStringLiteral("all.csv"));
    TResult r = RunSarn(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.output.toStdString();
    // Each row starts with the database's num and name as quoted text, while ids stay unquoted.
    // Every line ends in CRLF, and rows follow the order of the path table.
    EXPECT_QEQ(QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("all.csv")))),
               QStringLiteral("DBNUM,DBNAME,id,label\r\n"
                              "\"1\",\"one\",2,\"b2\"\r\n"
                              "\"2\",\"two\",10,\"a10\"\r\n\"2\",\"two\",11,\"b11\"\r\n"
                              "\"3\",\"three\",20,\"a20\"\r\n\"3\",\"three\",21,\"b21\"\r\n"
                              "\"4\",\"pg\",40,\"pg\"\r\n"));
    // The summary counts the databases that ran without error, here all four.
    EXPECT_TRUE(QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("run.log"))))
                    .contains(QStringLiteral("Databases have been passed: 4")));

    // One TXT file per database.
    args = Common(pathConn, sqlFile);
    // With /separateoutput each database gets its own file, named by inserting its num before the
    // extension: per.txt becomes per1.txt through per4.txt.
    args << QStringLiteral("/destfilename=") + dir.filePath(QStringLiteral("per.txt")) << QStringLiteral("/separateoutput");
    r = RunSarn(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.output.toStdString();
    for (const char* n : {"per1.txt", "per2.txt", "per3.txt", "per4.txt"})
        EXPECT_TRUE(QFile::exists(dir.filePath(QLatin1String(n)))) << n;
    EXPECT_TRUE(QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("per4.txt")))).contains(QStringLiteral("pg")));
    // The items table is dropped again so that later tests on the same server start clean.
    Exec(pg, {QStringLiteral("drop table items")});
}

TEST_F(BatchFixture, AMissingDatabaseGivesStatusOneAndItsErrorInTheLog)
{
    // The second row points into folders that do not exist, so its connection cannot succeed while
    // the first database still runs.
    const QString pathConn = MakePaths({{QStringLiteral("1"), QStringLiteral("one"), SqliteConn(MakeDb(QStringLiteral("one"), 1))},
                                        {QStringLiteral("2"), QStringLiteral("gone"),
                                         SqliteConn(dir.filePath(QStringLiteral("no/such/folder/x.db")))}});
    const QString sqlFile = dir.filePath(QStringLiteral("q.sql"));
    testenv::WriteFile(sqlFile, "select id from <<TBL>> where id >= :MINID");
    QStringList args = Common(pathConn, sqlFile);
    // With /destformat=csv and no extension in the name, the output is expected as out.csv.
    args << QStringLiteral("/destformat=csv") << QStringLiteral("/destfilename=") + dir.filePath(QStringLiteral("out"));
    const TResult r = RunSarn(args, dir.path());
    // One failed database does not stop the run; the others are written and the exit status is 1.
    EXPECT_EQ(r.status, 1) << r.output.toStdString();
    const QString log = QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("run.log"))));
    // Each database's errors come under a caption holding its num and name, followed by CRLF.
    EXPECT_TRUE(log.contains(QStringLiteral("db #2 (gone):\r\n"))) << log.toStdString();
    // The summary counts only the one database that ran.
    EXPECT_TRUE(log.contains(QStringLiteral("Databases have been passed: 1"))) << log.toStdString();
    EXPECT_QEQ(QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("out.csv")))),
               QStringLiteral("DBNUM,DBNAME,id\r\n\"1\",\"one\",2\r\n"));
}

TEST_F(BatchFixture, ARefusedRunSaysWhyInItsLogAndExitsWithTwo)
{
    const QString log = dir.filePath(QStringLiteral("refused.log"));
    // The log is filled in advance; the startsWith check below shows that a refused run rewrites
    // the log instead of appending to it.
    testenv::WriteFile(log, "Process has been finished: an old success\r\n");
    const TResult r = RunSarn({QStringLiteral("/pathdbfile=") + dir.filePath(QStringLiteral("nothere.dbf")),
                               QStringLiteral("/sql=select 1"), QStringLiteral("/logfilename=") + log},
                              dir.path());
    // Status 2 marks a run refused before any database is opened, here because the DBF path table
    // file is missing.
    EXPECT_EQ(r.status, 2) << r.output.toStdString();
    const QString text = QString::fromUtf8(testenv::ReadFile(log));
    EXPECT_TRUE(text.startsWith(QStringLiteral("The run was refused: "))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("File does not exist:"))) << text.toStdString();
}

// Every argument the run cannot take is named, and the run is refused with
// status 2 before anything runs: a misspelt switch, the forms of query
// parameters and macros the help once showed, a value switch without "=".
TEST_F(BatchFixture, ArgumentsTheRunCannotTakeAreSaidWithStatusTwo)
{
    const QString db = dir.filePath(QStringLiteral("t.db"));
    Exec(SqliteConn(db), {QStringLiteral("create table t (id integer)")});
    // The statement inserts into t, so any row found in t afterwards would show that a refused run
    // still executed it.
    const QStringList common = {QStringLiteral("/pathdbconstring=") + MakePaths({{"1", "one", SqliteConn(db)}}),
                                QStringLiteral("/pathdbtable=dbs"), QStringLiteral("/pathdbadoconstringfieldname=constr"),
                                QStringLiteral("/sql=insert into t values (:ID)")};
    // In order: a misspelt switch name, a parameter value without the [type][value] form, a macro
    // value without brackets, and a value switch given without "=".
    const QStringList bad[] = {
        {QStringLiteral("/destfilname=") + dir.filePath(QStringLiteral("out.csv"))},
        {QStringLiteral("/queryparam_ID=7")},
        {QStringLiteral("/querymacro_TBL=orders")},
        {QStringLiteral("/logfilename")},
    };
    for (const QStringList& extra : bad) {
        const QString log = dir.filePath(QStringLiteral("refused.log"));
        // The log is removed before each case, so the text checked comes from that run alone.
        QFile::remove(log);
        // The valid /logfilename comes last, after the bare one in the fourth case, so the refusal
        // can still be written there.
        const TResult r = RunSarn(common + extra + QStringList{QStringLiteral("/logfilename=") + log}, dir.path());
        EXPECT_EQ(r.status, 2) << extra.join(' ').toStdString() << r.output.toStdString();
        const QString text = QString::fromUtf8(testenv::ReadFile(log));
        EXPECT_TRUE(text.startsWith(QStringLiteral("The run was refused: The command line holds what"))) << text.toStdString();
        // The refusal quotes the offending argument itself, not just a general message.
        EXPECT_TRUE(text.contains(extra.first())) << text.toStdString();
    }
    // Nothing ran.
    QString count;
    // The sqlite3 command-line tool reads the table apart from the program; a count of 0 proves no
    // insert ran in any of the four cases.
    EXPECT_EQ(testenv::RunCommand(QStringLiteral("sqlite3 %1 'select count(*) from t'").arg(db), &count), 0);
    EXPECT_EQ(count.trimmed(), QStringLiteral("0"));
}

// A blank script is refused with a message that says so.
TEST_F(BatchFixture, ABlankScriptIsRefusedAsHoldingNoStatement)
{
    const QString db = dir.filePath(QStringLiteral("t.db"));
    Exec(SqliteConn(db), {QStringLiteral("create table t (id integer)")});
    const QString sqlFile = dir.filePath(QStringLiteral("blank.sql"));
    // The file holds only spaces, CRLF, a tab and LF, so it contains no statement at all.
    testenv::WriteFile(sqlFile, " \r\n\t\n");
    const QString log = dir.filePath(QStringLiteral("blank.log"));
    const TResult r = RunSarn({QStringLiteral("/pathdbconstring=") + MakePaths({{"1", "one", SqliteConn(db)}}),
                               QStringLiteral("/pathdbtable=dbs"), QStringLiteral("/pathdbadoconstringfieldname=constr"),
                               QStringLiteral("/sqlfile=") + sqlFile, QStringLiteral("/logfilename=") + log},
                              dir.path());
    EXPECT_EQ(r.status, 2) << r.output.toStdString();
    // The whole log is compared, so the refusal is its only line.
    EXPECT_EQ(QString::fromUtf8(testenv::ReadFile(log)).toStdString(),
              "The run was refused: The script holds no statement: there is nothing to run.\r\n");
}

}  // namespace

namespace {

// Runs statements on a SQLite file through SQLite itself; the hex of the
// first column of each row of the last one.
QStringList SqliteHex(const QString& file, const QStringList& statements)
{
    // The database is opened through the SQLite library itself rather than ODBC, so the stored
    // bytes are exactly those the SQL builds.
    sqlite3* db = nullptr;
    QStringList hex;
    EXPECT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
    for (const QString& sql : statements) {
        // The list is cleared before each statement, so only the rows of the last statement are
        // returned; a statement without rows leaves the list empty.
        hex.clear();
        sqlite3_stmt* st = nullptr;
        const QByteArray text = sql.toUtf8();
        EXPECT_EQ(sqlite3_prepare_v2(db, text.constData(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        while (sqlite3_step(st) == SQLITE_ROW)
            hex << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return hex;
}

}  // namespace

// The SQLite3 driver cuts text at its first NUL and reads bytes that are not
// UTF-8 its own way; the program hands such text over alike (the output bytes
// are the driver's), but says it under the database with the row and the
// column, and the run ends with status 1. Well-formed text is said nothing of.
TEST_F(BatchFixture, TextChangedInHandingItOverIsSaidWithItsRowAndColumn)
{
    // Text arrives as stored, a NUL inside it too; bytes that are not UTF-8
    // are read as Python's sqlite3 reads them with the "replace" handler
    // (one U+FFFD for each ill-formed sequence), and said.
    const char* const kNotUtf8 = "bytes of the text %1 that are not UTF-8 were written as U+FFFD";
    // Bytes of a literal, a NUL inside included.
    auto b = [](const auto& literal) { return std::string(literal, sizeof literal - 1); };
    // One row per stored value, paired with what the CSV must hold and whether the log must note
    // it.
    struct TCase {
        const char* value;  // the SQL of the stored value
        const char* stored; // its bytes in hex, as SQLite keeps them
        std::string text;   // the text it arrives as
        bool noted;         // whether a note on bytes not UTF-8 is expected
    } const cases[] = {
        {"char(0) || 'ab'", "006162", b("\0ab"), false},
        {"'ab' || char(0) || 'cd'", "6162006364", b("ab\0cd"), false},
        {"'ab' || char(0)", "616200", b("ab\0"), false},
        {"cast(x'61ff62c3' as text)", "61FF62C3", b("a\xef\xbf\xbd" "b\xef\xbf\xbd"), true},
        {"cast(x'806162' as text)", "806162", b("\xef\xbf\xbd" "ab"), true},
        {"cast(x'eda080' as text)", "EDA080", b("\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"), true},
        {"cast(x'c36100ff' as text)", "C36100FF", b("\xef\xbf\xbd" "a\0\xef\xbf\xbd"), true},
        {"cast(x'410080' as text)", "410080", b("A\0\xef\xbf\xbd"), true},
        {"'Z\xc3\xbcrich \xe2\x82\xac \xf0\x9f\x98\x80'", "5AC3BC7269636820E282AC20F09F9880",
         b("Z\xc3\xbcrich \xe2\x82\xac \xf0\x9f\x98\x80"), false},
        {"'plain'", "706C61696E", b("plain"), false},
    };
    // The path table and the expected CSV are built in the same loop, so case i is database i + 1,
    // named case<i+1>.
    QList<QStringList> paths;
    QByteArray csv = "DBNUM,DBNAME,id,x\r\n";
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TCase& k = cases[i];
        const QString file = dir.filePath(QStringLiteral("case%1.db").arg(i + 1));
        // Row 2 holds the value; row 1 and 3 hold well-formed text.
        const QStringList hex = SqliteHex(file, {QStringLiteral("create table items (id integer, x text)"),
                                                 QStringLiteral("insert into items values (1, 'first'), (2, %1), (3, 'last')")
                                                     .arg(QString::fromUtf8(k.value)),
                                                 QStringLiteral("select hex(x) from items order by id")});
        // The stored bytes are checked before the run, so a wrong fixture fails here rather than
        // being blamed on the program; 6669727374 and 6C617374 are the hex of 'first' and 'last'.
        ASSERT_EQ(hex, QStringList({QStringLiteral("6669727374"), QLatin1String(k.stored), QStringLiteral("6C617374")}))
            << k.value;
        paths << QStringList{QString::number(i + 1), QStringLiteral("case%1").arg(i + 1), SqliteConn(file)};
        const QByteArray num = QByteArray::number(qulonglong(i + 1));
        // For i = 0 the prefix is "1","case1", matching the quoted num and name columns of the
        // output.
        const QByteArray lead = "\"" + num + "\",\"case" + num + "\",";
        // Only row 2 varies by case; its bytes are written exactly as k.text, a NUL included.
        csv += lead + "1,\"first\"\r\n" + lead + "2,\"" + QByteArray::fromStdString(k.text) + "\"\r\n" + lead + "3,\"last\"\r\n";
    }
    const QString sqlFile = dir.filePath(QStringLiteral("q.sql"));
    testenv::WriteFile(sqlFile, "select id, x from items order by id");
    QStringList args = Common(MakePaths(paths), sqlFile);
    args << QStringLiteral("/destfilename=") + dir.filePath(QStringLiteral("text.csv"));
    const TResult r = RunSarn(args, dir.path());
    // Status 1 comes from the cases whose bytes are not UTF-8, even though every database is
    // written.
    EXPECT_EQ(r.status, 1) << r.output.toStdString();
    // The expected CSV is compared as raw bytes, so an embedded NUL or U+FFFD is checked exactly.
    EXPECT_EQ(testenv::ReadFile(dir.filePath(QStringLiteral("text.csv"))).toStdString(), csv.toStdString());
    const QString log = QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("run.log"))));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TCase& k = cases[i];
        SCOPED_TRACE(k.value);
        // Both %1 take i + 1; for i = 2 this gives "db #3 (case3):" followed by CRLF.
        const QString caption = QStringLiteral("db #%1 (case%1):\r\n").arg(i + 1);
        QStringList notes;
        // The quoted text in the note shows a NUL as \x00; for the 'A', NUL, 0x80 case the note
        // reads: Row 2, column x: bytes of the text 'A\x00<U+FFFD>' that are not UTF-8 were
        // written as U+FFFD.
        if (k.noted)
            notes << QStringLiteral("Row 2, column x: ") +
                         QLatin1String(kNotUtf8).arg(QLatin1Char('\'') +
                                                     QString::fromStdString(k.text).replace(QChar(0), QStringLiteral("\\x00")) +
                                                     QLatin1Char('\''));
        for (const QString& note : notes) EXPECT_TRUE(log.contains(caption + note + QStringLiteral("\r\n"))) << log.toStdString();
        // The caption must appear exactly once for each note: never for well-formed or NUL-only
        // values, and once for values that are not UTF-8.
        EXPECT_EQ(log.count(caption), notes.size()) << log.toStdString();
    }
    // Databases whose text was noted still count as passed; all ten run to the end.
    EXPECT_TRUE(log.contains(QStringLiteral("Databases have been passed: %1").arg(std::size(cases)))) << log.toStdString();

    // Well-formed text alone: no note, status 0.
    const QString wellFormed = dir.filePath(QStringLiteral("well.db"));
    SqliteHex(wellFormed, {QStringLiteral("create table items (id integer, x text)"),
                           QStringLiteral("insert into items values (1, '\xc3\xa9t\xc3\xa9'), (2, ''), (3, null)")});
    // paths.db and run.log are removed so the fresh path table can be created and the log checked
    // comes from the second run alone.
    QFile::remove(dir.filePath(QStringLiteral("paths.db")));
    QFile::remove(dir.filePath(QStringLiteral("run.log")));
    args = Common(MakePaths({{QStringLiteral("1"), QStringLiteral("well"), SqliteConn(wellFormed)}}), sqlFile);
    args << QStringLiteral("/destfilename=") + dir.filePath(QStringLiteral("well.csv"));
    const TResult well = RunSarn(args, dir.path());
    EXPECT_EQ(well.status, 0) << well.output.toStdString();
    EXPECT_FALSE(QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("run.log")))).contains(QStringLiteral("column x")));
}

// A column of a long result with many such values is said once, with the
// first row, how many more and the last row, whatever blocks it was read in.
TEST_F(BatchFixture, TextChangedInManyRowsIsSaidOnceForTheColumn)
{
    const QString file = dir.filePath(QStringLiteral("many.db"));
    // 10000 rows: even ids hold x values with a NUL inside, such as v2\0w, and y holds a lone 0xFF
    // byte only in rows 7 and 9001.
    SqliteHex(file, {QStringLiteral("create table items (id integer, x text, y text)"),
                     QStringLiteral("insert into items with recursive c(i) as (select 1 union all select i + 1 from c "
                                    "where i < 10000) select i, case when i % 2 = 0 then 'v' || i || char(0) || 'w' "
                                    "else 'v' || i end, case when i in (7, 9001) then cast(x'ff' as text) else 'y' end "
                                    "from c")});
    const QString sqlFile = dir.filePath(QStringLiteral("q.sql"));
    testenv::WriteFile(sqlFile, "select id, x, y from items order by id");
    QStringList args = Common(MakePaths({{QStringLiteral("1"), QStringLiteral("many"), SqliteConn(file)}}), sqlFile);
    args << QStringLiteral("/destfilename=") + dir.filePath(QStringLiteral("many.csv"));
    const TResult r = RunSarn(args, dir.path());
    EXPECT_EQ(r.status, 1) << r.output.toStdString();
    const QString log = QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("run.log"))));
    // The NULs inside the text of x are kept: nothing to say.
    EXPECT_FALSE(log.contains(QStringLiteral("column x"))) << log.toStdString();
    // The single note names the first row (7), the count of further values (1) and the last one
    // (9001).
    EXPECT_TRUE(log.contains(QStringLiteral(
        "db #1 (many):\r\nRow 7, column y: bytes of the text '\uFFFD' that are not UTF-8 were written as U+FFFD; so "
        "was 1 more value of this column, in row 9001\r\n")))
        << log.toStdString();
    // One caption for the database, however many blocks the 10000 rows were read in.
    EXPECT_EQ(log.count(QStringLiteral("db #1 (many):")), 1) << log.toStdString();
    const QByteArray out = testenv::ReadFile(dir.filePath(QStringLiteral("many.csv")));
    // sizeof minus 1 keeps the embedded NUL; a QByteArray built from the bare pointer would stop
    // at it.
    static const char last[] = "\"1\",\"many\",10000,\"v10000\0w\",\"y\"\r\n";
    EXPECT_TRUE(out.contains(QByteArray(last, sizeof last - 1))) << out.right(200).toStdString();
    // In row 9001, the 0xFF byte of y is written as EF BF BD, the UTF-8 form of U+FFFD.
    EXPECT_TRUE(out.contains("\"1\",\"many\",9001,\"v9001\",\"\xef\xbf\xbd\"\r\n"));
}

// What the one file and the files per database leave out by design is said:
// a later database's column the first one lacked (the file's columns are
// the first result's), and an earlier result whose file a later statement
// of the same database took over; either ends the run with status 1.
TEST_F(BatchFixture, ColumnsNotWrittenAndReplacedResultsAreSaid)
{
    const QString one = dir.filePath(QStringLiteral("one.db")), two = dir.filePath(QStringLiteral("two.db"));
    Exec(SqliteConn(one), {QStringLiteral("create table items (id integer, label varchar(20))"),
                           QStringLiteral("insert into items values (1, 'a')")});
    // The second database has two more columns than the first: extra and more.
    Exec(SqliteConn(two), {QStringLiteral("create table items (id integer, label varchar(20), extra varchar(5), more int)"),
                           QStringLiteral("insert into items values (2, 'b', 'x', 7)")});
    const QString pathConn = MakePaths({{QStringLiteral("1"), QStringLiteral("one"), SqliteConn(one)},
                                        {QStringLiteral("2"), QStringLiteral("two"), SqliteConn(two)}});
    const QString sqlFile = dir.filePath(QStringLiteral("q.sql"));
    testenv::WriteFile(sqlFile, "select * from items");
    QStringList args = Common(pathConn, sqlFile);
    args << QStringLiteral("/destfilename=") + dir.filePath(QStringLiteral("all.csv"));
    TResult r = RunSarn(args, dir.path());
    EXPECT_EQ(r.status, 1) << r.output.toStdString();
    // The file's header is the first result's id,label, so the second database's extra and more
    // are not written.
    EXPECT_QEQ(QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("all.csv")))),
               QStringLiteral("id,label\r\n1,\"a\"\r\n2,\"b\"\r\n"));
    QString log = QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("run.log"))));
    EXPECT_TRUE(log.contains(QStringLiteral("db #2 (two):\r\n2 column(s) not written, as the output file's columns are "
                                            "those of the first result: extra, more.")))
        << log.toStdString();
    // The first database fixed the columns, so it gets no caption of its own.
    EXPECT_FALSE(log.contains(QStringLiteral("db #1 (one):\r\n"))) << log.toStdString();

    // Two SELECTs, one file per database: the second result is the file.
    testenv::WriteFile(sqlFile, "select id from items\r\n^\r\nselect label from items\r\n");
    args = Common(pathConn, sqlFile);
    args << QStringLiteral("/destfilename=") + dir.filePath(QStringLiteral("per.csv")) << QStringLiteral("/separateoutput");
    r = RunSarn(args, dir.path());
    EXPECT_EQ(r.status, 1) << r.output.toStdString();
    // The second SELECT's label column replaced the first's id column in the database's file.
    EXPECT_QEQ(QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("per1.csv")))), QStringLiteral("label\r\n\"a\"\r\n"));
    log = QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("run.log"))));
    // Both databases are noted for their replaced earlier result.
    for (const char* db : {"db #1 (one)", "db #2 (two)"})
        EXPECT_TRUE(log.contains(QLatin1String(db) + QStringLiteral(":\r\nThe result of an earlier statement in ")))
            << db << "\n" << log.toStdString();
}
