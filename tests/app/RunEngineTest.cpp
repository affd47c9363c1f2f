// The run over real databases: SQLite files through their ODBC driver and the
// private PostgreSQL server, a path table in SQLite, the summary, the output
// file and every edge of the walk.
#include "ADODB.h"
#include "RunFixture.h"
#include "HeadlessHost.h"
#include "IPUtils.h"
#include "Params.h"
#include "Prompter.h"
#include "RunEngine.h"
#include "BDE.h"
#include "DeskTable.h"
#include "MachineRegistry.h"
#include "Shell.h"
#include "TestEnv.h"
#include "KVSQLParser.h"
#include "kvODBCUtils.h"
#include "PathModel.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Failure messages show QStrings as text.
#define EXPECT_QEQ(a, b) EXPECT_EQ(QString(a).toStdString(), QString(b).toStdString())

namespace {

using testenv::SqlLiteral;
// Short names for the shared helpers, as their uses below show: SqliteConn turns a SQLite file
// path into a connection string, Exec runs a list of statements over a connection string, and
// Quote makes a quoted SQL literal of a text.
const auto SqliteConn = testenv::SqliteConnection;
const auto Exec = testenv::ExecSQL;
const auto Quote = testenv::SqlLiteral;

// A path table "paths" (num, name, constr, addr) in its own SQLite file.
struct TPathRow {
    // The first three fields have no default, so every row must give them; addr, dir and drv start
    // empty, which lets rows list four values and leave the rest out. A test that remaps the
    // column names after MakePaths can put a file name or an alias into dir or constr.
    QString num, name, constr, addr = {}, dir = {}, drv = {};
};

// Uses the base fixture's temporary folder (dir), headless host, path-table info, path table and
// its connection, and the recording prompter, beeper and opener that the tests read back.
class RunFixture : public testenv::TRunFixtureBase {
public:
    void TearDown() override
    {
        TRunFixtureBase::TearDown();
        // The ping function is process-wide, so a test that overrides it must not leave the
        // override for the tests after it; it is cleared after the base tear-down.
        SetPingFunction(nullptr);
    }

    // A SQLite database with table t(a integer, b varchar(20)) holding rows.
    QString MakeDb(const QString& name, const QList<QPair<int, QString>>& rows)
    {
        // Each database is a file of its own in the fixture's temporary folder, so "db1" becomes
        // "<dir>/db1.db".
        const QString file = dir.filePath(name + QStringLiteral(".db"));
        QStringList sql{QStringLiteral("create table t (a integer, b varchar(20))")};
        for (const auto& r : rows)
            sql << QStringLiteral("insert into t values (%1, %2)").arg(r.first).arg(Quote(r.second));
        Exec(SqliteConn(file), sql);
        return file;
    }

    // Builds paths.db afresh from the rows, opens it as the path table and tells the run info
    // which column holds which item. The create statement fails if paths.db is still there, which
    // is why looping tests remove it before each call.
    void MakePaths(const QList<TPathRow>& rows)
    {
        const QString file = dir.filePath(QStringLiteral("paths.db"));
        QStringList sql{QStringLiteral("create table paths (num varchar(10), name varchar(40), constr varchar(250), "
                                        "addr varchar(40), dir varchar(250), drv varchar(60))")};
        for (const TPathRow& r : rows)
            sql << QStringLiteral("insert into paths values (%1, %2, %3, %4, %5, %6)")
                       .arg(Quote(r.num), Quote(r.name), Quote(r.constr), Quote(r.addr), Quote(r.dir), Quote(r.drv));
        Exec(SqliteConn(file), sql);
        // The table is opened only after every insert, so the run walks over all the rows given.
        OpenPathTable(SqliteConn(file), QStringLiteral("paths"));
        // These names are set on every call, so a test that maps a column elsewhere (a file name
        // or a BDE alias) must do so after MakePaths.
        info.SetDBNumFieldName(QStringLiteral("num"));
        info.SetDBNameFieldName(QStringLiteral("name"));
        info.SetDBADOConStringFieldName(QStringLiteral("constr"));
        info.SetDBIPAddressFieldName(QStringLiteral("addr"));
        info.SetDBDirNameFieldName(QStringLiteral("dir"));
        info.SetDBDriverFieldName(QStringLiteral("drv"));
    }

    // Format 5 writes CSV, as the output-name cases show. Both caption columns are on, which is
    // why most expected files begin with "DBNUM,DBNAME" and hold those values in quotes.
    TRunInput Input(const QString& sql, int format = 5)
    {
        TRunInput in;
        in.SQL = sql;
        in.Format = TOutputFormat(format);
        in.AddDBNum = true;
        in.AddDBName = true;
        return in;
    }

    // Drops the first line so summaries can be compared without the time. For "Process has been
    // finished: 12:00\r\nDatabases..." it returns "Databases..."; a summary with no CR LF gives an
    // empty string.
    QString Body(const QString& summary)
    {
        // Everything after the first line (which holds the time of day).
        const qsizetype nl = summary.indexOf(QStringLiteral("\r\n"));
        return nl < 0 ? QString() : summary.mid(nl + 2);
    }

};

// Five rows: three SQLite files (one empty), a path that cannot be opened and the PostgreSQL
// server. The terminator "^" inside a string and inside a comment must not cut the script, so each
// database runs exactly three statements.
TEST_F(RunFixture, ScriptOverSqliteAndPostgresIntoOneCsvWithTheSummary)
{
    SARN_REQUIRE_PG(pg);
    // The script creates t2 and this test creates t, so tables left on the server by an earlier
    // run would make the create statements fail.
    Exec(pg, {QStringLiteral("drop table if exists t"), QStringLiteral("drop table if exists t2")});
    Exec(pg, {QStringLiteral("create table t (a integer, b varchar(20))"),
              QStringLiteral("insert into t values (50, 'pg row')")});
    const QString db1 = MakeDb(QStringLiteral("db1"), {{1, QStringLiteral("alpha")}});
    const QString db2 = MakeDb(QStringLiteral("db2"), {{2, QStringLiteral("beta")}, {3, QStringLiteral("O'Brien")}});
    const QString db3 = MakeDb(QStringLiteral("db3"), {});
    MakePaths({{QStringLiteral("1"), QStringLiteral("first"), SqliteConn(db1), {}},
               {QStringLiteral("2"), QStringLiteral("second"), SqliteConn(db2), {}},
               {QStringLiteral("3"), QStringLiteral("third"), SqliteConn(db3), {}},
               {QStringLiteral("4"), QStringLiteral("missing"), SqliteConn(dir.filePath(QStringLiteral("no/such/x.db"))), {}},
               {QStringLiteral("5"), QStringLiteral("pg"), pg, {}}});
    host.outputName = QStringLiteral("result");
    const QString script = QStringLiteral(
        "create table t2 (c integer, d varchar(10))^\r\n"
        "insert into t2 values (7, 'x^y')^\r\n"
        "/* a comment ^ with the terminator */\r\n"
        "select a, b from t where b <> 'no^such' order by a");
    TRunEngine engine(host);
    // A run in which one database failed still reports success.
    EXPECT_TRUE(engine.RunOnAllDatabases(Input(script)));

    const QString csv = QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("result.csv"))));
    // One header for the whole run and rows in the order of the walk; the empty db3 adds no rows,
    // and the apostrophe comes back as it was stored.
    EXPECT_QEQ(csv, QStringLiteral("DBNUM,DBNAME,a,b\r\n"
                                  "\"1\",\"first\",1,\"alpha\"\r\n"
                                  "\"2\",\"second\",2,\"beta\"\r\n"
                                  "\"2\",\"second\",3,\"O'Brien\"\r\n"
                                  "\"5\",\"pg\",50,\"pg row\"\r\n"));
    // db1, db2, db3 and the server are counted, the empty database included; the unreachable file
    // is not.
    EXPECT_EQ(engine.Passed(), 4);
    ASSERT_TRUE(engine.Summary().startsWith(QStringLiteral("Process has been finished: ")));
    const QString body = Body(engine.Summary());
    // The error block names only the failed database, under its caption built from number and
    // name.
    EXPECT_TRUE(body.startsWith(QStringLiteral(
        "Databases have been passed: 4\r\n\r\nThere were errors during query execution:\r\n\r\ndb #4 (missing):\r\n")))
        << body.toStdString();
    EXPECT_TRUE(body.endsWith(QStringLiteral("\r\n")));
    EXPECT_EQ(body.count(QStringLiteral("db #")), 1) << body.toStdString();
    // The summary went to the prompter as an information box, shown whole.
    ASSERT_FALSE(prompter.Requests().empty());
    EXPECT_EQ(prompter.Requests().back().Text, engine.Summary());
    // The end of the run sounds the beeper once.
    EXPECT_EQ(beeper.Count, 1);
    // The tables made here are dropped so that the next run on the server starts clean.
    Exec(pg, {QStringLiteral("drop table t"), QStringLiteral("drop table t2")});
}

// Three databases of one row each. The run is cancelled while the second one is connecting, yet
// that database's row is still written: the cancel takes hold while its result is exported, after
// the first row.
TEST_F(RunFixture, EscAfterTheSecondDatabaseEndsAbortedWithTheRowsSoFar)
{
    QList<TPathRow> rows;
    for (int i = 1; i <= 3; ++i)
        rows.append({QString::number(i), QStringLiteral("db%1").arg(i),
                     SqliteConn(MakeDb(QStringLiteral("db%1").arg(i), {{i, QStringLiteral("r%1").arg(i)}})), {}});
    MakePaths(rows);
    host.outputName = QStringLiteral("out.csv");
    TRunEngine engine(host);
    host.onProcessMessages = [&] {
        // The third status text reads "Connecting..." while the run connects, and the path table's
        // cursor is on the row being run, so the cancel comes at the second database and at no
        // other.
        if (host.statusTexts[2] == QLatin1String("Connecting...") && pathTable->FieldByName(QStringLiteral("num"))->AsString() == QLatin1String("2"))
            engine.Cancel();
    };
    // An aborted run returns false, and the first line of its summary ends with " (Aborted)".
    EXPECT_FALSE(engine.RunOnAllDatabases(Input(QStringLiteral("select a, b from t"))));
    EXPECT_TRUE(engine.Aborted());
    EXPECT_TRUE(engine.Summary().section(QStringLiteral("\r\n"), 0, 0).endsWith(QStringLiteral(" (Aborted)")));
    // Both databases reached before the stop count as passed; the third is never visited.
    EXPECT_EQ(engine.Passed(), 2);
    EXPECT_QEQ(QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("out.csv")))),
              QStringLiteral("DBNUM,DBNAME,a,b\r\n\"1\",\"db1\",1,\"r1\"\r\n\"2\",\"db2\",2,\"r2\"\r\n"));
    // The stop is said under the database it cut, with the rows of its
    // result that the file holds (counted from this result, not the file).
    EXPECT_TRUE(engine.Summary().contains(QStringLiteral(
        "db #2 (db2):\r\nThe export was stopped by ESC after 1 row(s) of this result; those rows are in the output "
        "file, and the rows after them, if any, were not read.")))
        << engine.Summary().toStdString();
    // The summary must not say that rows were thrown away, because the rows already read are in
    // the output file.
    EXPECT_FALSE(engine.Summary().contains(QStringLiteral("dropped"))) << engine.Summary().toStdString();
}

// The same cancel at the second database, this time with one file per database. A result cut short
// writes no file, so only out1.csv exists.
TEST_F(RunFixture, EscInAFileOfEachDatabaseLeavesThatFileUnwrittenAndSaysSo)
{
    QList<TPathRow> rows;
    for (int i = 1; i <= 3; ++i)
        rows.append({QString::number(i), QStringLiteral("db%1").arg(i),
                     SqliteConn(MakeDb(QStringLiteral("db%1").arg(i), {{i, QStringLiteral("r%1").arg(i)}})), {}});
    MakePaths(rows);
    host.outputName = QStringLiteral("out.csv");
    TRunInput in = Input(QStringLiteral("select a, b from t"));
    in.Separate = true;
    TRunEngine engine(host);
    host.onProcessMessages = [&] {
        if (host.statusTexts[2] == QLatin1String("Connecting...") && pathTable->FieldByName(QStringLiteral("num"))->AsString() == QLatin1String("2"))
            engine.Cancel();
    };
    EXPECT_FALSE(engine.RunOnAllDatabases(in));
    EXPECT_TRUE(engine.Aborted());
    // A file of its own has no DBNUM or DBNAME columns, even though Input turns them on, and it is
    // written into host.outputDir.
    EXPECT_QEQ(QString::fromUtf8(testenv::ReadFile(host.outputDir + QStringLiteral("/out1.csv"))),
              QStringLiteral("a,b\r\n1,\"r1\"\r\n"));
    // The cut result has no file of its own, and the summary does not
    // claim its rows are in one.
    EXPECT_FALSE(QFile::exists(host.outputDir + QStringLiteral("/out2.csv")));
    EXPECT_FALSE(QFile::exists(host.outputDir + QStringLiteral("/out3.csv")));
    EXPECT_TRUE(engine.Summary().contains(QStringLiteral(
        "db #2 (db2):\r\nThe export was stopped by ESC after 1 row(s) of this result; its file was not written.")))
        << engine.Summary().toStdString();
    // Since out2.csv was never written, the summary must not say that its rows are in the output
    // file.
    EXPECT_FALSE(engine.Summary().contains(QStringLiteral("in the output file"))) << engine.Summary().toStdString();
}

// The first database has no table t, so its select fails. The second runs both statements. The
// script ends with an update, which gives no rows, yet the file of the earlier select is still
// finished and opened.
TEST_F(RunFixture, FirstSelectFailsSecondIsExportedAndAScriptEndingInAnUpdateFinishesTheFile)
{
    const QString bad = dir.filePath(QStringLiteral("bad.db"));
    Exec(SqliteConn(bad), {QStringLiteral("create table other (x integer)")});
    MakePaths({{QStringLiteral("1"), QStringLiteral("bad"), SqliteConn(bad), {}},
               {QStringLiteral("2"), QStringLiteral("good"), SqliteConn(MakeDb(QStringLiteral("good"), {{9, QStringLiteral("nine")}})), {}}});
    host.outputName = QStringLiteral("mixed");
    TRunInput in = Input(QStringLiteral("select a, b from t^update t set a = a"));
    // OpenDest asks the host to open the finished file, which the opener records exactly once,
    // with its full path.
    in.OpenDest = true;
    TRunEngine engine(host);
    EXPECT_TRUE(engine.RunOnAllDatabases(in));
    const QString file = dir.filePath(QStringLiteral("mixed.csv"));
    // Only the good database's row is written, under the header.
    EXPECT_QEQ(QString::fromUtf8(testenv::ReadFile(file)), QStringLiteral("DBNUM,DBNAME,a,b\r\n\"2\",\"good\",9,\"nine\"\r\n"));
    EXPECT_TRUE(Body(engine.Summary()).contains(QStringLiteral("db #1 (bad):\r\n")));
    ASSERT_EQ(opener.Opened.size(), 1);
    EXPECT_EQ(opener.Opened.front(), file);
}

// Each case builds its own path table, may change the host before the run, and checks the engine
// afterwards. The loop gives every case a fresh host and a folder of its own, so neither the files
// nor the settings of one case reach the next.
TEST_F(RunFixture, EdgesOfTheWalk)
{
    const QString a = MakeDb(QStringLiteral("a"), {{1, QStringLiteral("one")}});
    const QString b = MakeDb(QStringLiteral("b"), {{2, QStringLiteral("two")}});
    const QString c = MakeDb(QStringLiteral("c"), {{3, QStringLiteral("three")}});

    struct TCase {
        const char* what;
        QList<TPathRow> rows;
        std::function<void(RunFixture&)> prepare;
        TRunInput input;
        QString outputName;
        std::function<void(RunFixture&, TRunEngine&)> check;
    };
    const QList<TCase> cases = {
        {"selected rows only with none selected visits nothing",
         {{QStringLiteral("1"), QStringLiteral("a"), SqliteConn(a), {}}},
         [](RunFixture& f) { f.host.selectedOnly = true; },
         Input(QStringLiteral("select a from t")), QStringLiteral("none"),
         [](RunFixture&, TRunEngine& e) {
             // With selectedOnly set and no row selected, no database is visited and no error
             // block appears.
             EXPECT_EQ(e.Passed(), 0);
             EXPECT_FALSE(e.Summary().contains(QStringLiteral("errors")));
         }},
        {"an unreachable host is reported under its caption and the next database runs",
         {{QStringLiteral("1"), QStringLiteral("far"), SqliteConn(a), QStringLiteral("10.255.255.1")},
          {QStringLiteral("2"), QStringLiteral("near"), SqliteConn(b), QStringLiteral("127.0.0.1")}},
         [](RunFixture& f) {
             // pingBefore makes the run ping each database's address first. The ping function
             // answers true only for the loopback address, so the first row fails and the second
             // runs.
             f.host.pingBefore = true;
             SetPingFunction([](const QString& host, int) { return host == QLatin1String("127.0.0.1"); });
         },
         Input(QStringLiteral("select a from t")), QStringLiteral("ping"),
         [](RunFixture& f, TRunEngine& e) {
             EXPECT_EQ(e.Passed(), 1);
             // The error has no other text than the caption and the message, and the run goes on
             // to the next database.
             EXPECT_TRUE(e.Errors() == QStringLiteral("db #1 (far):\r\nHost is unreachable.\r\n")) << e.Errors().toStdString();
             EXPECT_QEQ(QString::fromUtf8(testenv::ReadFile(f.host.outputDir + QStringLiteral("/ping.csv"))),
                       QStringLiteral("DBNUM,DBNAME,a\r\n\"2\",\"near\",2\r\n"));
         }},
        {"one file per database named by number, name or walk position",
         {{QStringLiteral("1"), QStringLiteral("x"), SqliteConn(a), {}},
          {QString(), QStringLiteral("named"), SqliteConn(b), {}},
          {QString(), QString(), SqliteConn(c), {}}},
         nullptr,
         [&] { TRunInput i = Input(QStringLiteral("select a from t")); i.Separate = true; return i; }(),
         QStringLiteral("list.csv"),
         [](RunFixture& f, TRunEngine& e) {
             // The file name is the output name plus the database's number, else its name, else
             // its place in the walk: row 3 has neither, so it becomes list3.csv.
             EXPECT_EQ(e.SeparateFiles(),
                       QStringList({f.host.outputDir + QStringLiteral("/list1.csv"), f.host.outputDir + QStringLiteral("/listnamed.csv"),
                                    f.host.outputDir + QStringLiteral("/list3.csv")}));
             EXPECT_QEQ(QString::fromUtf8(testenv::ReadFile(f.host.outputDir + QStringLiteral("/list3.csv"))),
                       QStringLiteral("a\r\n3\r\n"));
         }},
        {"two databases with one identifier keep both files; a separator in it is made safe",
         {{QStringLiteral("7"), QStringLiteral("x"), SqliteConn(a), {}},
          {QStringLiteral("7"), QStringLiteral("y"), SqliteConn(b), {}},
          {QStringLiteral("../up"), QStringLiteral("z"), SqliteConn(c), {}}},
         nullptr,
         [&] { TRunInput i = Input(QStringLiteral("select a from t")); i.Separate = true; return i; }(),
         QStringLiteral("dup.csv"),
         [](RunFixture& f, TRunEngine& e) {
             // The second database with number 7 gets "_2" rather than overwriting dup7.csv, and
             // the "/" in "../up" becomes "_", so the file stays in the output folder.
             EXPECT_EQ(e.SeparateFiles(),
                       QStringList({f.host.outputDir + QStringLiteral("/dup7.csv"), f.host.outputDir + QStringLiteral("/dup7_2.csv"),
                                    f.host.outputDir + QStringLiteral("/dup.._up.csv")}));
             // The summary lists the renamed file, so the user can find it.
             EXPECT_TRUE(e.Summary().contains(QStringLiteral("dup7_2.csv")));
         }},
        {"a script whose first word is update runs without an output name and makes no file",
         {{QStringLiteral("1"), QStringLiteral("a"), SqliteConn(a), {}}},
         nullptr, Input(QStringLiteral("update t set a = a + 1")), QString(),
         [](RunFixture& f, TRunEngine& e) {
             // The script's first word is update, so no output name is needed: the database
             // passes, no error is recorded and no file named ".csv" appears.
             EXPECT_EQ(e.Passed(), 1);
             EXPECT_TRUE(e.Errors().isEmpty()) << e.Errors().toStdString();
             EXPECT_FALSE(QFile::exists(f.host.outputDir + QStringLiteral("/.csv")));
         }},
        {"a blank output name refuses a later SELECT once, and no file named by the extension appears",
         {{QStringLiteral("1"), QStringLiteral("a"), SqliteConn(a), {}}, {QStringLiteral("2"), QStringLiteral("b"), SqliteConn(b), {}}},
         nullptr, Input(QStringLiteral("update t set a = a^select a from t")), QString(),
         [](RunFixture& f, TRunEngine& e) {
             // The select comes after an update, so the missing output name is found only when the
             // select runs. It is reported once, under the first database, and the second does not
             // repeat it.
             EXPECT_EQ(e.Errors().count(QStringLiteral("Output file name required!")), 1);
             EXPECT_TRUE(e.Errors().startsWith(QStringLiteral("db #1 (a):\r\nOutput file name required!\r\n")))
                 << e.Errors().toStdString();
             // No file is made from the extension alone.
             EXPECT_TRUE(QDir(f.host.outputDir).entryList({QStringLiteral("*.csv")}).isEmpty());
         }},
        {"a file of one database that cannot be written is reported under the database's caption",
         {{QStringLiteral("1"), QStringLiteral("x"), SqliteConn(a), {}}, {QStringLiteral("2"), QStringLiteral("y"), SqliteConn(b), {}}},
         [](RunFixture& f) { QDir().mkpath(f.host.outputDir + QStringLiteral("/sep1.csv")); },
         [&] { TRunInput i = Input(QStringLiteral("select a from t")); i.Separate = true; return i; }(),
         QStringLiteral("sep.csv"),
         [](RunFixture& f, TRunEngine& e) {
             // The write error is reported under the first database's caption only; the second
             // database's file is still written.
             EXPECT_TRUE(e.Errors().startsWith(QStringLiteral("db #1 (x):\r\n"))) << e.Errors().toStdString();
             EXPECT_EQ(e.Errors().count(QStringLiteral(":\r\n")), 1) << e.Errors().toStdString();
             EXPECT_TRUE(QFile::exists(f.host.outputDir + QStringLiteral("/sep2.csv")));
         }},
        {"a row without any way to connect",
         {{QString(), QString(), QString(), {}}},
         nullptr, Input(QStringLiteral("select a from t")), QStringLiteral("none"),
         [](RunFixture&, TRunEngine& e) {
             // A row with no number, name or connection data gets the caption "db #? (name
             // unknown)" and is not counted as passed.
             EXPECT_EQ(e.Errors(), QStringLiteral("db #? (name unknown):\r\nThere is no information to connect.\r\n"));
             EXPECT_EQ(e.Passed(), 0);
         }},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.what);
        // Reset before each case, because prepare steps such as selectedOnly or pingBefore change
        // the shared host.
        host = THeadlessRunHost();
        // A static counter gives every case a folder of its own: case1, case2 and so on.
        static int caseNo = 0;
        const QString out = dir.filePath(QStringLiteral("case%1").arg(++caseNo));
        QDir().mkpath(out);
        host.programFolder = out;
        host.outputDir = out;
        // The path table and its connection are released before paths.db is deleted, and the file
        // is deleted because MakePaths creates the table anew.
        pathTable.reset();
        pathConnection.Close();
        QFile::remove(dir.filePath(QStringLiteral("paths.db")));
        MakePaths(tc.rows);
        host.outputName = tc.outputName;
        if (tc.prepare) tc.prepare(*this);
        TRunEngine engine(host);
        engine.RunOnAllDatabases(tc.input);
        tc.check(*this, engine);
        // The ping override is cleared after every case, not only at tear-down, so the cases after
        // the ping case use the default function.
        SetPingFunction(nullptr);
    }
}

// The rows of every database are gathered in a temporary table in the first database, then
// exported and the table dropped.
TEST_F(RunFixture, TemporaryTableGathersEveryDatabaseInTheFirstAndIsDropped)
{
    const QString first = MakeDb(QStringLiteral("first"), {{1, QStringLiteral("one")}});
    // The row {3, empty} first gets an empty text; the update below turns its b into NULL.
    const QString second = MakeDb(QStringLiteral("second"), {{2, QStringLiteral("two")}, {3, QString()}});
    Exec(SqliteConn(second), {QStringLiteral("update t set b = NULL where a = 3")});
    MakePaths({{QStringLiteral("1"), QStringLiteral("f"), SqliteConn(first), {}},
               {QStringLiteral("2"), QStringLiteral("s"), SqliteConn(second), {}}});
    host.outputName = QStringLiteral("gathered");
    TRunInput in = Input(QStringLiteral("select a, b from t order by a"));
    in.UseTempTable = true;
    TRunEngine engine(host);
    EXPECT_TRUE(engine.RunOnAllDatabases(in));
    EXPECT_TRUE(engine.Errors().isEmpty()) << engine.Errors().toStdString();
    const QString csv = QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("gathered.csv"))));
    // The NULL of b stays NULL through the table: written as nothing, as
    // an empty text would not be.
    EXPECT_QEQ(csv, QStringLiteral("DBNUM,DBNAME,a,b\r\n\"1\",\"f\",1,\"one\"\r\n\"2\",\"s\",2,\"two\"\r\n\"2\",\"s\",3,\r\n"));
    // The table is gone from the first database.
    TADOConnection c;
    // The connection is opened without a login prompt; the listing must show that only t is left
    // in the first database after the run.
    c.SetLoginPrompt(false);
    c.SetConnectionString(SqliteConn(first));
    c.Open();
    QStringList tables;
    c.GetTableNames(tables, true);
    EXPECT_EQ(tables, QStringList{QStringLiteral("t")});
}

// Each case runs one statement over one database with one name and compares the whole CSV. The
// cases show how the run adds the caption columns and fills the placeholders before the statement
// is sent.
TEST_F(RunFixture, StatementPreparationCases)
{
    const QString a = MakeDb(QStringLiteral("prep"), {{1, QStringLiteral("one")}, {2, QStringLiteral("two")}});
    struct TCase {
        const char* what;
        QString name;  // the database's name in the path table
        QString sql;
        QString expected;  // the CSV
    };
    const QList<TCase> cases = {
        {"a bare star gets no columns", QStringLiteral("x"), QStringLiteral("select * from t where a = 1"),
         QStringLiteral("a,b\r\n1,\"one\"\r\n")},
        {"a qualified star gets both columns", QStringLiteral("x"), QStringLiteral("select t.* from t where a = 1"),
         QStringLiteral("DBNUM,DBNAME,a,b\r\n\"1\",\"x\",1,\"one\"\r\n")},
        {"the columns go before the outer from of a sub-select", QStringLiteral("x"),
         QStringLiteral("select q.a from (select a from t where a = 2) q"),
         QStringLiteral("DBNUM,DBNAME,a\r\n\"1\",\"x\",2\r\n")},
        {"the placeholders in any case, quotes in the name doubled", QStringLiteral("O'Brien"),
         QStringLiteral("select :%dbnum% as n, :%DBName% as m from t where a = 1"),
         QStringLiteral("DBNUM,DBNAME,n,m\r\n\"1\",\"O'Brien\",\"1\",\"O'Brien\"\r\n")},
        {"the columns stand on their own lines of a script with CR LF", QStringLiteral("x"),
         QStringLiteral("select a\r\n  , b\r\nfrom t\r\nwhere a = 2"),
         QStringLiteral("DBNUM,DBNAME,a,b\r\n\"1\",\"x\",2,\"two\"\r\n")},
    };
    // Every case gets a numbered output name, prep1 to prep5, so one case never reads another's
    // file.
    int n = 0;
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.what);
        // paths.db is rebuilt for each case because the database name changes.
        pathTable.reset();
        pathConnection.Close();
        QFile::remove(dir.filePath(QStringLiteral("paths.db")));
        MakePaths({{QStringLiteral("1"), tc.name, SqliteConn(a), {}}});
        host.outputName = QStringLiteral("prep%1").arg(++n);
        TRunEngine engine(host);
        EXPECT_TRUE(engine.RunOnAllDatabases(Input(tc.sql)));
        EXPECT_TRUE(engine.Errors().isEmpty()) << engine.Errors().toStdString();
        EXPECT_QEQ(QString::fromUtf8(testenv::ReadFile(dir.filePath(host.outputName + QStringLiteral(".csv")))), tc.expected);
    }
}

// The two selects use :lo and :LO, and the dialog is asked once, for "lo": the run matches
// parameters by name in any letter case and keeps the value for every statement and database.
TEST_F(RunFixture, ParametersAreAskedOnceByNameForTheWholeRun)
{
    MakePaths({{QStringLiteral("1"), QStringLiteral("a"), SqliteConn(MakeDb(QStringLiteral("pa"), {{1, QStringLiteral("x")}, {5, QStringLiteral("y")}})), {}},
               {QStringLiteral("2"), QStringLiteral("b"), SqliteConn(MakeDb(QStringLiteral("pb"), {{7, QStringLiteral("z")}})), {}}});
    QStringList asked;
    // The dialog hook records each name asked and answers Integer 4 with OK.
    SetParamDialog([&](TParamDialogRequest& r) {
        asked << r.Name;
        r.TypeIndex = ParamTypeIndexOfName(QStringLiteral("Integer"));
        r.Value = QStringLiteral("4");
        return int(mrOk);
    });
    host.outputName = QStringLiteral("params");
    TRunEngine engine(host);
    // A CREATE statement with a colon in a default gets no parameter check.
    EXPECT_TRUE(engine.RunOnAllDatabases(Input(QStringLiteral(
        "create table d (c varchar(10) default 'a:b')^select a from t where a >= :lo^select a from t where a > :LO"))));
    SetParamDialog(nullptr);
    EXPECT_EQ(asked, QStringList{QStringLiteral("lo")});
    EXPECT_TRUE(engine.Errors().isEmpty()) << engine.Errors().toStdString();
    EXPECT_QEQ(QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("params.csv")))),
               QStringLiteral("DBNUM,DBNAME,a\r\n\"1\",\"a\",5\r\n\"1\",\"a\",5\r\n\"2\",\"b\",7\r\n\"2\",\"b\",7\r\n"));
}

// A statement that every database runs as it stands is read for its
// parameters once, and each database binds them by name: both parameters in
// the later databases as in the first, none in a CREATE with a colon in a
// default.
TEST_F(RunFixture, AStatementLeftAsItStandsIsBoundInEveryDatabase)
{
    MakePaths({{QStringLiteral("1"), QStringLiteral("a"), SqliteConn(MakeDb(QStringLiteral("sa"), {{1, QStringLiteral("x")}, {5, QStringLiteral("y")}})), {}},
               {QStringLiteral("2"), QStringLiteral("b"),
                SqliteConn(MakeDb(QStringLiteral("sb"), {{3, QStringLiteral("z")}, {4, QStringLiteral("u")}, {7, QStringLiteral("w")}})), {}},
               {QStringLiteral("3"), QStringLiteral("c"), SqliteConn(MakeDb(QStringLiteral("sc"), {{9, QStringLiteral("v")}})), {}}});
    QStringList asked;
    SetParamDialog([&](TParamDialogRequest& r) {
        asked << r.Name;
        r.TypeIndex = ParamTypeIndexOfName(QStringLiteral("Integer"));
        r.Value = r.Name == QLatin1String("lo") ? QStringLiteral("5") : QStringLiteral("4");
        return int(mrOk);
    });
    host.outputName = QStringLiteral("asis");
    TRunInput in = Input(QStringLiteral("create table d (c varchar(10) default 'a:b')^select * from t where a >= :lo^"
                                        "select * from t where a < :hi"));
    // With both caption columns off and "select *", each statement runs as written and binds its
    // parameters by name in every database.
    in.AddDBNum = false;
    in.AddDBName = false;
    TRunEngine engine(host);
    EXPECT_TRUE(engine.RunOnAllDatabases(in));
    SetParamDialog(nullptr);
    // The dialog is asked once for each name, in the order the statements use them, even though
    // three databases run.
    EXPECT_EQ(asked, (QStringList{QStringLiteral("lo"), QStringLiteral("hi")}));
    EXPECT_TRUE(engine.Errors().isEmpty()) << engine.Errors().toStdString();
    EXPECT_QEQ(QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("asis.csv")))),
               QStringLiteral("a,b\r\n5,\"y\"\r\n1,\"x\"\r\n7,\"w\"\r\n3,\"z\"\r\n9,\"v\"\r\n"));
}

// One database and two statements that both use :p. A cancel is recorded for the statement that
// asked, and the next statement asks again, so the dialog is called twice and the error is listed
// twice.
TEST_F(RunFixture, ACancelledParameterDialogIsRecordedAndTheNextStatementAsksAgain)
{
    MakePaths({{QStringLiteral("1"), QStringLiteral("a"), SqliteConn(MakeDb(QStringLiteral("pc"), {{1, QStringLiteral("x")}})), {}}});
    int calls = 0;
    SetParamDialog([&](TParamDialogRequest&) { ++calls; return int(mrCancel); });
    host.outputName = QStringLiteral("cancelled");
    TRunEngine engine(host);
    engine.RunOnAllDatabases(Input(QStringLiteral("select a from t where a = :p^select a from t where a = :p")));
    SetParamDialog(nullptr);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(engine.Errors(), QStringLiteral("db #1 (a):\r\nParameters were not filled.\r\n"
                                              "db #1 (a):\r\nParameters were not filled.\r\n"));
}

// A parameter is asked for once a run: a cancel on the first database
// holds for the databases after it, which say they ran without it.
TEST_F(RunFixture, ACancelledParameterIsNotAskedAgainByTheNextDatabases)
{
    MakePaths({{QStringLiteral("1"), QStringLiteral("a"), SqliteConn(MakeDb(QStringLiteral("pa"), {{1, QStringLiteral("x")}})), {}},
               {QStringLiteral("2"), QStringLiteral("b"), SqliteConn(MakeDb(QStringLiteral("pb"), {{2, QStringLiteral("y")}})), {}},
               {QStringLiteral("3"), QStringLiteral("c"), SqliteConn(MakeDb(QStringLiteral("pd"), {{3, QStringLiteral("z")}})), {}}});
    int calls = 0;
    SetParamDialog([&](TParamDialogRequest&) { ++calls; return int(mrCancel); });
    host.outputName = QStringLiteral("onceof");
    TRunEngine engine(host);
    engine.RunOnAllDatabases(Input(QStringLiteral("select a from t where a = :p")));
    SetParamDialog(nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(engine.Errors(), QStringLiteral("db #1 (a):\r\nParameters were not filled.\r\n"
                                              "db #2 (b):\r\nParameters were not filled.\r\n"
                                              "db #3 (c):\r\nParameters were not filled.\r\n"));
}

// A macro the run has no value for is named in its statement's error.
TEST_F(RunFixture, AMacroWithoutAValueIsNamed)
{
    MakePaths({{QStringLiteral("1"), QStringLiteral("a"), SqliteConn(MakeDb(QStringLiteral("mc"), {{1, QStringLiteral("x")}})), {}}});
    host.outputName = QStringLiteral("macro");
    TRunEngine engine(host);
    engine.RunOnAllDatabases(Input(QStringLiteral("select a from t where a = <<WANTED>>")));
    EXPECT_TRUE(engine.Errors().contains(QStringLiteral(
        "The macro <<WANTED>> has no value: a run from the command line gives it as /querymacro_WANTED=[value].")))
        << engine.Errors().toStdString();
}

// A file named in the file-name column is an SQLite database by its
// header, whatever its name; a file of no kind the program opens by name
// is named with what to give instead.
TEST_F(RunFixture, AnSqliteFileInTheFileNameColumnIsOpenedByItsHeader)
{
    const QString db = MakeDb(QStringLiteral("byheader"), {{7, QStringLiteral("seven")}});
    const QString renamed = dir.filePath(QStringLiteral("shop.data"));
    // The rename keeps the SQLite header but drops the .db ending, so only the header can show
    // that it is a database.
    ASSERT_TRUE(QFile::rename(db, renamed));
    const QString other = dir.filePath(QStringLiteral("notes.data"));
    testenv::WriteFile(other, QByteArray("not a database\n"));
    MakePaths({{QStringLiteral("1"), QStringLiteral("shop"), QString(), {}, renamed},
               {QStringLiteral("2"), QStringLiteral("notes"), QString(), {}, other}});
    // The folder-name mapping set by MakePaths is cleared here, so dir is read as a file name
    // only.
    info.SetDBDirNameFieldName(QString());
    info.SetDBFileNameFieldName(QStringLiteral("dir"));
    host.outputName = QStringLiteral("byheader");
    TRunEngine engine(host);
    engine.RunOnAllDatabases(Input(QStringLiteral("select a, b from t")));
    EXPECT_EQ(engine.Passed(), 1);
    // The text file is not connected: its error names the file and the kinds opened by name, and
    // only the SQLite file passes.
    EXPECT_EQ(engine.Errors(), QStringLiteral("db #2 (notes):\r\nThere is no information to connect. \"") + other +
                                   QStringLiteral("\" is not a kind of file opened by its name (a folder, .xls, .mdb, "
                                                  ".udl, .gdb, .ib, .fdb, .htm, .html, .dbc or an SQLite database): "
                                                  "give its connection string in a connection-string column.\r\n"));
    const QString csv = QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("byheader.csv"))));
    EXPECT_EQ(csv.toStdString(), "DBNUM,DBNAME,a,b\r\n\"1\",\"shop\",7,\"seven\"\r\n");
}

// The first database's path cannot be opened, so the login dialog is shown for it, and its answers
// decide what follows. The second database connects without the dialog.
TEST_F(RunFixture, LoginDialogRetriesSkipsAndTerminates)
{
    const QString good = SqliteConn(MakeDb(QStringLiteral("lg"), {{1, QStringLiteral("x")}}));
    // The directory does not exist, so the connection fails and the dialog appears.
    const QString bad = SqliteConn(dir.filePath(QStringLiteral("no/such/dir/y.db")));
    struct TCase {
        const char* what;
        QList<int> answers;
        QString errors;       // exact, "" for none
        bool aborted;
        int passed;
        int calls;
    };
    // Cancel skips the database and goes on (one pass, one call). OK retries and is asked again,
    // then cancel skips (two calls). Abort stops the run before the good database, with no error
    // recorded.
    const QList<TCase> cases = {
        {"skip records the cancellation and the run goes on", {mrCancel}, QStringLiteral("skip"), false, 1, 1},
        {"OK retries with the new message, then skip", {mrOk, mrCancel}, QStringLiteral("skip"), false, 1, 2},
        {"terminate ends the run after this database", {mrAbort}, QString(), true, 0, 1},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.what);
        pathTable.reset();
        pathConnection.Close();
        QFile::remove(dir.filePath(QStringLiteral("paths.db")));
        MakePaths({{QStringLiteral("1"), QStringLiteral("bad"), bad, {}}, {QStringLiteral("2"), QStringLiteral("good"), good, {}}});
        host.outputName = QStringLiteral("login");
        TRunEngine engine(host);
        QList<int> answers = tc.answers;
        QStringList messages;
        // Records each message shown and checks that the dialog is for the failing database; once
        // the listed answers run out it answers cancel.
        engine.OnLogin = [&](TLoginRequest& r) {
            messages << r.LoginMessage;
            EXPECT_EQ(r.DBCaption, QStringLiteral("db #1 (bad)"));
            return answers.isEmpty() ? int(mrCancel) : answers.takeFirst();
        };
        TRunInput in = Input(QStringLiteral("select a from t"));
        // The login dialog is shown only when LoginPrompt is set.
        in.LoginPrompt = true;
        engine.RunOnAllDatabases(in);
        EXPECT_EQ(messages.size(), tc.calls);
        // Every call, a retry included, carries a message.
        for (const QString& m : messages) EXPECT_FALSE(m.isEmpty());
        EXPECT_EQ(engine.Aborted(), tc.aborted);
        EXPECT_EQ(engine.Passed(), tc.passed);
        if (tc.errors.isEmpty())
            EXPECT_TRUE(engine.Errors().isEmpty()) << engine.Errors().toStdString();
        else
            EXPECT_TRUE(engine.Errors().startsWith(QStringLiteral("db #1 (bad):\r\nConnection cancelled by user.")))
                << engine.Errors().toStdString();
    }
}

// Six rows over one example folder read through different drivers in the drv column. Three
// connect; the unknown format, the folder with no format and the row with neither folder nor
// connection are reported.
TEST_F(RunFixture, FolderFormatsOfTheDriverColumn)
{
    // Only the formats this program serves are installed (other tests may
    // have registered more).
    machreg::Clear();
    // The registry is cleared first and this program's formats registered again, so formats left
    // by other tests cannot make "Jet: Lotus" resolve.
    desktable::RegisterFormats();
    const QString folder = testenv::ProgramDir() + QStringLiteral("/Examples/Example DB 1");
    ASSERT_TRUE(QDir(folder).exists());
    MakePaths({{QStringLiteral("1"), QStringLiteral("jet"), {}, {}, folder, QStringLiteral("Jet:  dBase IV")},
               {QStringLiteral("2"), QStringLiteral("odbc"), {}, {}, folder, QStringLiteral("ODBC: Microsoft dBase Driver (*.dbf)")},
               {QStringLiteral("3"), QStringLiteral("px"), {}, {}, folder, QStringLiteral("Jet: Lotus")},
               {QStringLiteral("4"), QStringLiteral("none"), {}, {}, folder, QString()},
               {QStringLiteral("5"), QStringLiteral("file"), {}, {}, QString(), QString()},
               {QStringLiteral("6"), QStringLiteral("fox"), {}, {}, folder, QStringLiteral("ODBC: Microsoft Visual FoxPro Driver")}});
    host.outputName = QStringLiteral("folders");
    TRunEngine engine(host);
    engine.RunOnAllDatabases(Input(QStringLiteral("select count(*) as n from customer")));
    EXPECT_EQ(engine.Passed(), 3);
    // The two errors about formats use the caption "3 (px)" without "db #", while the row with no
    // connection data uses the usual caption; the test holds both forms as they stand.
    EXPECT_EQ(engine.Errors(), QStringLiteral("3 (px):\r\nFormat not found: Jet: Lotus\r\n"
                                              "4 (none):\r\nFormat not specified for folder database.\r\n"
                                              "db #5 (file):\r\nThere is no information to connect.\r\n"));
    const QString csv = QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("folders.csv"))));
    EXPECT_TRUE(csv.startsWith(QStringLiteral("DBNUM,DBNAME,n\r\n\"1\",\"jet\","))) << csv.toStdString();
    EXPECT_TRUE(csv.contains(QStringLiteral("\"2\",\"odbc\","))) << csv.toStdString();
    // The folder as free FoxPro tables counts the same customers.
    const QString odbcCount = csv.section(QStringLiteral("\"2\",\"odbc\","), 1).section(QStringLiteral("\r\n"), 0, 0);
    // The FoxPro driver reads the same folder, so it must give the same count.
    EXPECT_TRUE(csv.contains(QStringLiteral("\"6\",\"fox\",") + odbcCount + QStringLiteral("\r\n"))) << csv.toStdString();
}

// The script is cut by the rules of each database's engine, also when the
// engines alternate: SQLite takes `n^m` as one name, the rules of a dBase
// folder (standard SQL) cut the statement at its terminator "^".
TEST_F(RunFixture, TheScriptIsCutByEachDatabasesDialectWhenTheEnginesAlternate)
{
    machreg::Clear();
    desktable::RegisterFormats();
    const QString folder = testenv::ProgramDir() + QStringLiteral("/Examples/Example DB 1");
    ASSERT_TRUE(QDir(folder).exists());
    const QString a = MakeDb(QStringLiteral("alt1"), {});
    const QString b = MakeDb(QStringLiteral("alt2"), {});
    MakePaths({{QStringLiteral("1"), QStringLiteral("lite"), SqliteConn(a), {}},
               {QStringLiteral("2"), QStringLiteral("dbf"), {}, {}, folder, QStringLiteral("Jet:  dBase IV")},
               {QStringLiteral("3"), QStringLiteral("dbf2"), {}, {}, folder, QStringLiteral("Jet:  dBase IV")},
               {QStringLiteral("4"), QStringLiteral("lite2"), SqliteConn(b), {}}});
    host.outputName = QStringLiteral("alternate");
    TRunEngine engine(host);
    // The :%DBNUM% placeholder makes each row's value its database number, so the file shows which
    // databases produced rows.
    engine.RunOnAllDatabases(Input(QStringLiteral("select :%DBNUM% as `n^m`")));
    // The dBase rows fail but are still counted as passed.
    EXPECT_EQ(engine.Passed(), 4);
    const QString errors = engine.Errors();
    EXPECT_FALSE(errors.contains(QStringLiteral("(lite)"))) << errors.toStdString();
    EXPECT_FALSE(errors.contains(QStringLiteral("(lite2)"))) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("db #2 (dbf):\r\n"))) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("db #3 (dbf2):\r\n"))) << errors.toStdString();
    EXPECT_QEQ(QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("alternate.csv")))),
               QStringLiteral("n^m\r\n\"1\"\r\n\"4\"\r\n"));
}

// A row with a name but no connection data fails, and the summary holding "|" in the caption
// reaches the prompter whole, under the program's caption.
TEST_F(RunFixture, ASummaryHoldingABarIsShownWholeUnderTheProgramsCaption)
{
    MakePaths({{QStringLiteral("1"), QStringLiteral("a|b"), {}, {}}});
    host.outputName = QStringLiteral("bar");
    TRunEngine engine(host);
    engine.RunOnAllDatabases(Input(QStringLiteral("select 1")));
    ASSERT_FALSE(prompter.Requests().empty());
    EXPECT_EQ(prompter.Requests().back().Caption, QStringLiteral("Sarnith"));
    EXPECT_TRUE(prompter.Requests().back().Text.contains(QStringLiteral("db #1 (a|b):")));
}

// A second engine started while the first one runs is refused at once and returns false; once the
// first run ends, no run is in progress.
TEST_F(RunFixture, OnlyOneRunAtATime)
{
    MakePaths({{QStringLiteral("1"), QStringLiteral("a"), SqliteConn(MakeDb(QStringLiteral("one"), {{1, QStringLiteral("x")}})), {}}});
    host.outputName = QStringLiteral("once");
    TRunEngine engine(host);
    bool secondResult = true, secondRefused = false;
    // The copy is made before the hook is set, so the second engine's host has no hook and cannot
    // start a third run.
    THeadlessRunHost other = host;
    host.onProcessMessages = [&] {
        // The flag makes the hook try the second run only once, although it is called many times
        // during the run.
        if (!secondRefused) {
            TRunEngine second(other);
            secondResult = second.RunOnAllDatabases(Input(QStringLiteral("select a from t")));
            secondRefused = second.Refused();
        }
    };
    EXPECT_TRUE(engine.RunOnAllDatabases(Input(QStringLiteral("select a from t"))));
    EXPECT_FALSE(secondResult);
    EXPECT_TRUE(secondRefused);
    // The in-progress flag is cleared when the run ends.
    EXPECT_FALSE(TRunEngine::RunInProgress());
}

// A ping timeout of "soon" cannot be read as a number, so the run stops with an error once it
// needs that value. The first database's row is in the file, so the file is still finished and the
// error goes to the log.
TEST_F(RunFixture, AFailureThatEndsTheRunStillFinishesTheFileAndReportsIt)
{
    MakePaths({{QStringLiteral("1"), QStringLiteral("a"), SqliteConn(MakeDb(QStringLiteral("f1"), {{1, QStringLiteral("x")}})), {}},
               {QStringLiteral("2"), QStringLiteral("b"), SqliteConn(MakeDb(QStringLiteral("f2"), {{2, QStringLiteral("y")}})),
                QStringLiteral("127.0.0.1")}});
    host.outputName = QStringLiteral("fatal");
    host.pingBefore = true;
    host.pingTimeOut = QStringLiteral("soon");
    TRunInput in = Input(QStringLiteral("select a from t"));
    in.LogFile = dir.filePath(QStringLiteral("fatal.log"));
    TRunEngine engine(host);
    // A run stopped by an error returns false.
    EXPECT_FALSE(engine.RunOnAllDatabases(in));
    EXPECT_QEQ(QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("fatal.csv")))),
               QStringLiteral("DBNUM,DBNAME,a\r\n\"1\",\"a\",1\r\n"));
    const QString log = QString::fromUtf8(testenv::ReadFile(in.LogFile));
    // The log holds the stopping error under its heading, with the conversion message.
    EXPECT_TRUE(log.contains(QStringLiteral("The run was stopped by an error:\r\n\r\n'soon' is not a valid integer value")))
        << log.toStdString();
    // Even after a failure that ends the run, the in-progress flag is cleared.
    EXPECT_FALSE(TRunEngine::RunInProgress());
}

// For each of five formats, the file is written and read back by an outside tool that prints its
// cells. The letters beyond ASCII and the "&" and "<b>" in the text must all come through.
TEST_F(RunFixture, EveryBuiltFormatHoldsTheRowsOfEveryDatabase)
{
    MakePaths({{QStringLiteral("1"), QStringLiteral("one"), SqliteConn(MakeDb(QStringLiteral("fa"), {{1, QStringLiteral("Zürich")}})), {}},
               {QStringLiteral("2"), QStringLiteral("two"), SqliteConn(MakeDb(QStringLiteral("fb"), {{2, QStringLiteral("Åre & <b>")}})), {}}});
    struct TCase {
        int format;
        const char* file;
        // Each command ends in a space; the quoted file path is appended when it runs.
        const char* check;  // a command that prints the cells, one per line
    };
    const QList<TCase> cases = {
        {0, "formats.xls",
         "/usr/bin/python3 -c \"import sys,xlrd; s=xlrd.open_workbook(sys.argv[1]).sheet_by_index(0); "
         "[print(s.cell_value(r,c)) for r in range(s.nrows) for c in range(s.ncols)]\" "},
        {1, "formats.htm",
         "/usr/bin/python3 -c \"import sys,html.parser\nclass P(html.parser.HTMLParser):\n"
         " def handle_data(self,d):\n  d=d.strip()\n  d and print(d)\nP().feed(open(sys.argv[1],encoding='utf-8').read())\" "},
        {6, "formats.xml", "xmllint --noout "},
        {2, "formats.rtf", "unrtf --text "},
        {3, "formats.dbf",
         "/usr/bin/python3 -c \"import sys,dbfread\nfor r in dbfread.DBF(sys.argv[1]):\n for v in r.values(): print(v)\" "},
    };
    // The engine is made anew each time, and the path table made once is reused for every format.
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.file);
        host.outputName = QString::fromLatin1(tc.file);
        TRunEngine engine(host);
        EXPECT_TRUE(engine.RunOnAllDatabases(Input(QStringLiteral("select a, b from t"), tc.format)));
        EXPECT_TRUE(engine.Errors().isEmpty()) << engine.Errors().toStdString();
        const QString file = dir.filePath(QString::fromLatin1(tc.file));
        QString out;
        // A command that exits with anything but 0 fails the case and shows its output.
        EXPECT_EQ(testenv::RunCommand(QString::fromLatin1(tc.check) + QLatin1Char('"') + file + QLatin1Char('"'), &out), 0)
            << out.toStdString();
        // xmllint only checks the XML for form, so the file itself is read and must hold the text
        // with &, < and > escaped.
        if (tc.format == 6) {
            out = QString::fromUtf8(testenv::ReadFile(file));
            EXPECT_TRUE(out.contains(QStringLiteral("Åre &amp; &lt;b&gt;"))) << out.toStdString();
        }
        // The database names and the first city must be in every output. For RTF a regex lets any
        // character stand for the ü.
        for (const char* cell : {"one", "two", "Zürich"})
            EXPECT_TRUE(out.contains(QString::fromUtf8(cell)) || (tc.format == 2 && out.contains(QRegularExpression(QStringLiteral("Z.rich")))))
                << cell << "\n" << out.toStdString();
        // unrtf prints letters beyond ASCII as it pleases unless given a table of its own.
        if (tc.format != 6) {
            // The XML file holds the escaped form checked above, so the raw text is looked for
            // only in the other formats; for RTF the Å may be anything.
            EXPECT_TRUE((tc.format == 2 ? out.contains(QRegularExpression(QStringLiteral(".re & <b>")))
                                   : out.contains(QStringLiteral("Åre & <b>"))))
                << out.toStdString();
        }
    }
}

// Two copies of the example folder are run through the BDE, first into one file and then through a
// temporary table. Both runs must give the same rows, and no temporary table may be left behind.
TEST_F(RunFixture, ThroughTheBDEFoldersInOneFileAndInATemporaryTable)
{
    // Aliases are kept in a file in the temporary folder, which is cleared at the end of the test.
    Session().SetConfigFile(dir.filePath(QStringLiteral("aliases.ini")));
    const QString example = testenv::ProgramDir() + QStringLiteral("/Examples/Example DB 1");
    const QString f1 = dir.filePath(QStringLiteral("bde1")), f2 = dir.filePath(QStringLiteral("bde2"));
    for (const QString& f : {f1, f2}) {
        QDir().mkpath(f);
        for (const QString& name : QDir(example).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(example + QLatin1Char('/') + name, f + QLatin1Char('/') + name));
    }
    MakePaths({{QStringLiteral("1"), QStringLiteral("one"), {}, {}, f1, {}}, {QStringLiteral("2"), QStringLiteral("two"), {}, {}, f2, {}}});
    // Every path row is read through the BDE, with the dir column as the folder.
    info.SetAllDBBaseType(dbtBDE);
    const QString sql = QStringLiteral("select count(*) as n from customer");

    host.outputName = QStringLiteral("bde-one");
    TRunEngine one(host);
    EXPECT_TRUE(one.RunOnAllDatabases(Input(sql)));
    EXPECT_TRUE(one.Errors().isEmpty()) << one.Errors().toStdString();
    const QString csv = QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("bde-one.csv"))));
    EXPECT_TRUE(csv.startsWith(QStringLiteral("DBNUM,DBNAME,n\r\n\"1\",\"one\","))) << csv.toStdString();
    // A header and one line per folder: three line ends.
    EXPECT_EQ(csv.count(QStringLiteral("\r\n")), 3) << csv.toStdString();

    host.outputName = QStringLiteral("bde-temp");
    TRunInput in = Input(sql);
    in.UseTempTable = true;
    TRunEngine temp(host);
    EXPECT_TRUE(temp.RunOnAllDatabases(in));
    EXPECT_TRUE(temp.Errors().isEmpty()) << temp.Errors().toStdString();
    const QString gathered = QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("bde-temp.csv"))));
    // Apart from the header line, the gathered file matches the one made directly.
    EXPECT_EQ(gathered.section(QStringLiteral("\r\n"), 1), csv.section(QStringLiteral("\r\n"), 1)) << gathered.toStdString();
    // The temporary dBase table is gone from the first folder.
    EXPECT_TRUE(QDir(f1).entryList({QStringLiteral("VADIRIRO*")}).isEmpty());
    Session().SetConfigFile(QString());
}

// Through the BDE, the temporary table made in the first database's folder
// (its own, or one an alias names) gets the code page that holds the rows,
// whichever database the first rows come from: here the first database has
// no such table and the rows come from the second.
TEST_F(RunFixture, TheBDETemporaryTableOfAFolderHoldsTheLettersOfTheRows)
{
    Session().SetConfigFile(dir.filePath(QStringLiteral("aliases.ini")));
    const QString f1 = dir.filePath(QStringLiteral("first")), f2 = dir.filePath(QStringLiteral("second"));
    QDir().mkpath(f1);
    QDir().mkpath(f2);
    // The dBase table is created through ODBC in the second folder only.
    Exec(QStringLiteral("Driver={Microsoft dBase Driver (*.dbf)};DriverID=277;DefaultDir=") + f2 + QLatin1Char(';'),
         {QStringLiteral("create table t (word char(20)) character set 866"),
          QStringLiteral("insert into t values ('Одеса')"), QStringLiteral("insert into t values ('Київ')")});
    Session().AddStandardAlias(QStringLiteral("FirstFolder"), f1, QStringLiteral("DBASE"));
    Session().AddStandardAlias(QStringLiteral("SecondFolder"), f2, QStringLiteral("DBASE"));
    // The constr column holds the alias when a case uses one; otherwise it is empty and dir holds
    // the folder.
    info.SetDBBDEAliasFieldName(QStringLiteral("constr"));
    struct TCase {
        const char* name;
        bool firstByAlias, secondByAlias;
    };
    for (const TCase& c : {TCase{"folder, then alias", false, true}, TCase{"alias, then folder", true, false},
                           TCase{"alias, then alias", true, true}}) {
        SCOPED_TRACE(c.name);
        MakePaths({{QStringLiteral("1"), QStringLiteral("one"), c.firstByAlias ? QStringLiteral("FirstFolder") : QString(),
                    {}, c.firstByAlias ? QString() : f1, {}},
                   {QStringLiteral("2"), QStringLiteral("two"), c.secondByAlias ? QStringLiteral("SecondFolder") : QString(),
                    {}, c.secondByAlias ? QString() : f2, {}}});
        info.SetAllDBBaseType(dbtBDE);
        host.outputName = QStringLiteral("gathered");
        TRunInput in = Input(QStringLiteral("select word from t order by word"));
        in.UseTempTable = true;
        // The code page given for the temporary table must hold Cyrillic letters, or the words
        // could not be stored.
        in.DBFCodePage = QStringLiteral("DBASE RUS CP866");
        TRunEngine run(host);
        run.RunOnAllDatabases(in);
        EXPECT_FALSE(run.Errors().contains(QStringLiteral("could not be stored"))) << run.Errors().toStdString();
        EXPECT_QEQ(QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("gathered.csv")))),
                   QStringLiteral("DBNUM,DBNAME,WORD\r\n\"2\",\"two\",\"Київ\"\r\n\"2\",\"two\",\"Одеса\"\r\n"));
        EXPECT_TRUE(QDir(f1).entryList({QStringLiteral("VADIRIRO*")}).isEmpty());
        // paths.db is removed at the end of each case so the next call to MakePaths can create it.
        pathTable.reset();
        pathConnection.Close();
        QFile::remove(dir.filePath(QStringLiteral("paths.db")));
    }
    Session().SetConfigFile(QString());
}

// The last statement fails, with nothing after it or with only a comment after it. Either way, a
// run set to close when done must show its summary exactly once.
TEST_F(RunFixture, ACommentAfterAFailedLastStatementStillShowsTheSummaryOfARunThatCloses)
{
    MakePaths({{QStringLiteral("1"), QStringLiteral("a"), SqliteConn(MakeDb(QStringLiteral("cw"), {{1, QStringLiteral("x")}})), {}}});
    host.outputName = QStringLiteral("closing");
    for (const QString& tail : {QString(), QStringLiteral("^\r\n-- end of script\r\n")}) {
        // The requests are cleared so each form of the script is counted on its own.
        prompter.ClearRequests();
        TRunInput in = Input(QStringLiteral("select a from nosuch") + tail);
        in.CloseWhenDone = true;
        TRunEngine engine(host);
        engine.RunOnAllDatabases(in);
        EXPECT_TRUE(engine.LastFailed()) << tail.toStdString();
        EXPECT_EQ(prompter.Requests().size(), 1u) << tail.toStdString();
    }
}

// A call to the same engine's RunOnAllDatabases during its own run returns false without marking
// the engine refused and without disturbing the run, which still passes all three databases.
TEST_F(RunFixture, ASecondCallDuringARunLeavesTheRunAlone)
{
    QList<TPathRow> rows;
    for (int i = 1; i <= 3; ++i)
        rows.append({QString::number(i), QStringLiteral("n%1").arg(i),
                     SqliteConn(MakeDb(QStringLiteral("nest%1").arg(i), {{i, QStringLiteral("r")}})), {}});
    MakePaths(rows);
    host.outputName = QStringLiteral("nested");
    TRunEngine engine(host);
    bool called = false, result = true;
    host.onProcessMessages = [&] {
        // The nested call is made once, while the path table's cursor is on the second row.
        if (!called && pathTable->FieldByName(QStringLiteral("num"))->AsString() == QLatin1String("2")) {
            called = true;
            result = engine.RunOnAllDatabases(Input(QStringLiteral("select a from t")));
        }
    };
    EXPECT_TRUE(engine.RunOnAllDatabases(Input(QStringLiteral("select a from t"))));
    EXPECT_TRUE(called);
    EXPECT_FALSE(result);
    EXPECT_FALSE(engine.Refused());
    EXPECT_EQ(engine.Passed(), 3);
    EXPECT_TRUE(engine.Errors().isEmpty()) << engine.Errors().toStdString();
    EXPECT_QEQ(QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("nested.csv")))),
               QStringLiteral("DBNUM,DBNAME,a\r\n\"1\",\"n1\",1\r\n\"2\",\"n2\",2\r\n\"3\",\"n3\",3\r\n"));
}

// The first database is a PostgreSQL role allowed one connection, so the temporary table cannot be
// made there. The failure is reported once, under that database, and the table is made in the
// second database instead.
TEST_F(RunFixture, ATemporaryTableThatCannotBeMadeIsTriedAgainInTheNextDatabase)
{
    SARN_REQUIRE_PG(pg);
    // A role that may hold one connection: the run's own, so the temporary
    // table's second connection is refused.
    Exec(pg, {QStringLiteral("drop role if exists sarn_one"),
              QStringLiteral("create role sarn_one login password 'one' connection limit 1")});
    QString limited = pg;
    // The user and password in the server's connection string are swapped for the limited role's.
    limited.replace(QRegularExpression(QStringLiteral("Uid=[^;]*;Pwd=[^;]*")), QStringLiteral("Uid=sarn_one;Pwd=one"));
    MakePaths({{QStringLiteral("1"), QStringLiteral("limited"), limited, {}},
               {QStringLiteral("2"), QStringLiteral("lite"), SqliteConn(MakeDb(QStringLiteral("tt"), {{5, QStringLiteral("five")}})), {}}});
    host.outputName = QStringLiteral("retried");
    TRunInput in = Input(QStringLiteral("select a, b from t"));
    in.UseTempTable = true;
    TRunEngine engine(host);
    engine.RunOnAllDatabases(in);
    EXPECT_TRUE(engine.Errors().startsWith(QStringLiteral("db #1 (limited):\r\n"))) << engine.Errors().toStdString();
    // The first database is reported once and the second not at all: the temporary table made in
    // the second holds its row.
    EXPECT_EQ(engine.Errors().count(QStringLiteral("db #1 ")), 1) << engine.Errors().toStdString();
    EXPECT_EQ(engine.Errors().count(QStringLiteral("db #2 ")), 0) << engine.Errors().toStdString();
    EXPECT_QEQ(QString::fromUtf8(testenv::ReadFile(dir.filePath(QStringLiteral("retried.csv")))),
               QStringLiteral("DBNUM,DBNAME,a,b\r\n\"2\",\"lite\",5,\"five\"\r\n"));
    // The role is dropped so the next run can create it again.
    Exec(pg, {QStringLiteral("drop role sarn_one")});
}

// OutputFileName joins a bare name to the folder and adds the format's extension unless the name
// already has one that fits, in any letter case: ".html" fits format 1, but format 0 gets ".xls"
// appended. Backslashes become slashes and a trailing space is cut. "/dev/null" is kept as it is.
TEST(RunEngineNames, OutputNamesAndExtensions)
{
    struct TCase {
        QString name, dir;
        int format;
        QString expected;
    } cases[] = {
        {QStringLiteral("report"), QStringLiteral("/x"), 4, QStringLiteral("/x/report.txt")},
        {QStringLiteral("/x/report.htm"), QStringLiteral("/y"), 1, QStringLiteral("/x/report.htm")},
        {QStringLiteral("/x/report.html"), QStringLiteral("/y"), 1, QStringLiteral("/x/report.html")},
        {QStringLiteral("/x/report.html"), QStringLiteral("/y"), 0, QStringLiteral("/x/report.html.xls")},
        {QStringLiteral("report.dat"), QStringLiteral("/x"), 0, QStringLiteral("/x/report.dat.xls")},
        {QStringLiteral("REPORT.CSV"), QStringLiteral("/x"), 5, QStringLiteral("/x/REPORT.CSV")},
        {QStringLiteral("sub\\r.csv"), QStringLiteral("/x"), 5, QStringLiteral("/x/sub/r.csv")},
        {QStringLiteral("report.csv "), QStringLiteral("/x"), 5, QStringLiteral("/x/report.csv")},
        {QStringLiteral("/dev/null"), QStringLiteral("/x"), 0, QStringLiteral("/dev/null")},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(OutputFileName(c.name, c.dir, TOutputFormat(c.format)), c.expected) << c.name.toStdString();
}

TEST(RunEngineNames, DatabaseCaptions)
{
    // The number and name go into "db #<num> (<name>)"; with both empty the caption is "db #?
    // (name unknown)".
    EXPECT_EQ(DBCaption(QStringLiteral("7"), QStringLiteral("Main")), QStringLiteral("db #7 (Main)"));
    EXPECT_EQ(DBCaption(QString(), QString()), QStringLiteral("db #? (name unknown)"));
}

// The terminator cuts only outside strings and comments. The pieces keep their own line ends, and
// an empty piece such as the one between "^^" is dropped. The word terminator "GO" cuts only in
// its upper-case form, so the final "go" stays in the text, as does a trailing ";" that leaves
// nothing after it.
TEST(StatementSplitter, CutsOnlyOutsideCommentsAndStrings)
{
    struct TCase {
        QString script, term;
        QStringList expected;
    } cases[] = {
        {QStringLiteral("select 1^select 2"), QStringLiteral("^"), {QStringLiteral("select 1"), QStringLiteral("select 2")}},
        {QStringLiteral("select 'a^b'^select 2"), QStringLiteral("^"), {QStringLiteral("select 'a^b'"), QStringLiteral("select 2")}},
        {QStringLiteral("select 'x'^select 2"), QStringLiteral("^"), {QStringLiteral("select 'x'"), QStringLiteral("select 2")}},
        {QStringLiteral("select 1 -- no ^ here\r\n^select 2"), QStringLiteral("^"),
         {QStringLiteral("select 1 -- no ^ here\r\n"), QStringLiteral("select 2")}},
        {QStringLiteral("/* ^ */ select 1"), QStringLiteral("^"), {QStringLiteral("/* ^ */ select 1")}},
        {QStringLiteral("select 1^^select 2"), QStringLiteral("^"), {QStringLiteral("select 1"), QStringLiteral("select 2")}},
        {QStringLiteral("select 1\r\nGO\r\nselect category from goods\r\ngo"), QStringLiteral("GO"),
         {QStringLiteral("select 1\r\n"), QStringLiteral("\r\nselect category from goods\r\ngo")}},
        {QStringLiteral("select 1;select ';';"), QStringLiteral(";"), {QStringLiteral("select 1"), QStringLiteral("select ';'")}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(SplitStatements(c.script, c.term), c.expected) << c.script.toStdString();
}

}  // namespace

namespace {

// The run says a result was hidden only for statements that return rows of
// their own: a RETURNING inside a WITH part or a subquery, or of a rule's
// action, is no result of the statement that holds it.
TEST(ShouldReturnRowsTest, OnlyTheStatementsOwnReturningCounts)
{
    struct TCase {
        const char* sql;
        bool rows;
    };
    const TCase cases[] = {
        {"select 1", true},
        {"select 1 into t", false},
        {"values (1)", true},
        {"insert into t values (1) returning a", true},
        {"update t set a = 1 RETURNING *", true},
        {"delete from t returning (a)", true},
        {"with m as (delete from t returning a) insert into u select a from m", false},
        {"with m as (delete from t returning a) insert into u select a from m returning a", true},
        {"insert into t select * from (select 1) s where exists (select 1 from u)", false},
        {"create rule r as on update to t do instead insert into t values (new.a) returning a", false},
        {"create function f() returns int as $$ insert into t values (1) returning a $$ language sql", false},
        {"insert into t values ('returning')", false},
    };
    for (const TCase& c : cases) {
        const QString sql = QString::fromLatin1(c.sql);
        // The statement is parsed with the PostgreSQL rules, and the same rules are passed to the
        // check.
        EXPECT_EQ(ShouldReturnRows(sql, ParseSQLText(sql, sldPostgreSQL), sldPostgreSQL), c.rows) << c.sql;
    }
}

}  // namespace
