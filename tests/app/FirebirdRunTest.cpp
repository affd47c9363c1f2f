// A run over InterBase and Firebird databases: a path table in a Firebird
// file lists two Firebird databases, a SQLite one and a dBase folder; the
// example query runs over all of them into every output format; a login the
// database refuses gets the login dialog and then connects; temporary-table
// mode gathers the rows in the first, Firebird, database.
#include "ADODB.h"
#include "BDE.h"
#include "DbEngine.h"
#include "RunFixture.h"
#include "HeadlessHost.h"
#include "Prompter.h"
#include "RunEngine.h"
#include "Shell.h"
#include "TestEnv.h"
#include "kvODBCUtils.h"
#include "PathModel.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString S(const char* s) { return QString::fromUtf8(s); }

QString FirebirdConn(const QString& file)
{
    return S("Driver={") + dbengine::FirebirdDriverName() + S("};Database=") + file + S(";");
}

// The example tables, as the shipped dBase folder has them, in SQL.
QString ExampleTables(const QString& custname, const QString& city, int custno, int orderno)
{
    return QStringLiteral(
               "create table customer (custno integer, custname varchar(40), city varchar(30));\n"
               "create table orders (orderno integer, custno integer, orderdate date, ordersum numeric(12,2));\n"
               "insert into customer values (%1, '%2', '%3');\n"
               "insert into orders values (%4, %1, '2024-03-01', 1234.5);\n"
               "insert into orders values (%5, %1, '2024-03-02', 0.99);\n")
        .arg(custno)
        .arg(custname, city)
        .arg(orderno)
        .arg(orderno + 1);
}

const char* kQuery =
    "select c.custno, c.custname, c.city, o.orderno, o.orderdate, o.ordersum\r\n"
    "from customer c, orders o\r\n"
    "where c.custno = o.custno\r\n"
    "order by c.custno, o.orderdate";

class FirebirdRunTest : public testenv::TRunFixtureBase {
public:
    void SetUp() override
    {
        testenv::FirebirdLockDir();
        TRunFixtureBase::SetUp();
        if (HasFatalFailure()) return;

        fb1 = dir.filePath(S("one.fdb"));
        fb2 = dir.filePath(S("two.gdb"));
        ASSERT_TRUE(testenv::CreateFirebirdDatabase(
            fb1, S("WIN1251"), ExampleTables(S("Firebird One Ltd Київ"), S("Одеса"), 2001, 60001)));
        // The second refuses the user GUEST when it connects.
        ASSERT_TRUE(testenv::CreateFirebirdDatabase(
            fb2, S("UTF8"),
            ExampleTables(S("Firebird Two Ltd Москва"), S("Санкт-Петербург"), 3001, 70001) +
                S("create exception not_welcome 'GUEST may not connect';\n"
                  "set term ^;\n"
                  "create trigger guard on connect as begin if (current_user = 'GUEST') then exception "
                  "not_welcome; end^\n"
                  "set term ;^\n"
                  "grant select on customer to sarn;\ngrant select on orders to sarn;\n")));
        const QString lite = dir.filePath(S("lite.db"));
        {
            TADOConnection c;
            c.SetLoginPrompt(false);
            c.SetConnectionString(S("Driver=SQLite3;Database=") + lite);
            for (const QString& st : ExampleTables(S("SQLite Shop"), S("Berlin"), 4001, 80001).split(S(";\n"), Qt::SkipEmptyParts))
                c.Execute(st);
        }
        const QString example = testenv::ProgramDir() + S("/Examples/Example DB 1");
        folder = dir.filePath(S("dbase"));
        QDir().mkpath(folder);
        for (const QString& name : QDir(example).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(example + QLatin1Char('/') + name, folder + QLatin1Char('/') + name));

        paths = dir.filePath(S("paths.fdb"));
        auto q = [](const QString& s) { return S("'") + QString(s).replace(S("'"), S("''")) + S("'"); };
        QString rows;
        struct TRow {
            QString num, name, fname, constr, dir, drv, usr, pwd;
        };
        const QList<TRow> list = {
            {S("1"), S("fb-one"), fb1, {}, {}, {}, {}, {}},
            {S("2"), S("fb-two"), {}, S("Driver={Firebird/InterBase(r) driver};Database=") + fb2 + S(";"), {}, {},
             S("GUEST"), S("wrong")},
            {S("3"), S("sqlite"), {}, S("Driver=SQLite3;Database=") + lite, {}, {}, {}, {}},
            {S("4"), S("dbase"), {}, {}, folder, S("ODBC: Microsoft dBase Driver (*.dbf)"), {}, {}},
        };
        for (const TRow& r : list)
            rows += S("insert into paths values (%1, %2, %3, %4, %5, %6, %7, %8);\n")
                        .arg(q(r.num), q(r.name), q(r.fname), q(r.constr), q(r.dir), q(r.drv), q(r.usr), q(r.pwd));
        ASSERT_TRUE(testenv::CreateFirebirdDatabase(
            paths, S("UTF8"),
            S("create table paths (num varchar(10), name varchar(40), fname varchar(250), constr varchar(250),"
              " dir varchar(250), drv varchar(60), usr varchar(31), pwd varchar(31));\n") +
                rows));

        OpenPathTable(FirebirdConn(paths), S("PATHS"));
        info.SetDBNumFieldName(S("NUM"));
        info.SetDBNameFieldName(S("NAME"));
        info.SetDBFileNameFieldName(S("FNAME"));
        info.SetDBADOConStringFieldName(S("CONSTR"));
        info.SetDBDirNameFieldName(S("DIR"));
        info.SetDBDriverFieldName(S("DRV"));
        info.SetDBUserNameFieldName(S("USR"));
        info.SetDBPasswordFieldName(S("PWD"));
    }

    TRunInput Input(int format)
    {
        TRunInput in;
        in.SQL = S(kQuery);
        in.Format = TOutputFormat(format);
        in.AddDBNum = true;
        in.AddDBName = true;
        in.LoginPrompt = true;
        in.DBFCodePage = S("dBASE RUS cp866");
        return in;
    }

    // The login dialog of the run: the refused GUEST is answered with SARN.
    void AnswerLogins(TRunEngine& engine)
    {
        engine.OnLogin = [this](TLoginRequest& r) {
            logins << r.DBCaption + S(" | ") + r.UserName + S(" | ") + r.LoginMessage;
            r.UserName = S("SARN");
            r.Password = S("secret");
            return int(mrOk);
        };
    }

    // Runs the query over the path table into a CSV file, straight or
    // through the temporary table; the rows written, without the titles.
    QStringList CsvRows(const QString& outputName, bool useTempTable)
    {
        host.outputName = outputName;
        TRunEngine engine(host);
        AnswerLogins(engine);
        TRunInput in = Input(5);
        in.UseTempTable = useTempTable;
        EXPECT_TRUE(engine.RunOnAllDatabases(in));
        EXPECT_TRUE(engine.Errors().isEmpty()) << engine.Errors().toStdString();
        EXPECT_EQ(engine.Passed(), 4);
        QStringList rows = QString::fromUtf8(testenv::ReadFile(dir.filePath(outputName))).split(S("\r\n"));
        if (!rows.isEmpty()) rows.removeFirst();
        return rows;
    }

    // Opens the path table again, after a statement changed its rows.
    void ReopenPathTable()
    {
        pathTable = std::make_unique<TADOTable>();
        pathTable->SetConnection(&pathConnection);
        pathTable->SetTableName(S("PATHS"));
        pathTable->Open();
        host.pathDataSet = pathTable.get();
    }

    // The rows of a direct run as a temporary table of a Firebird database
    // gives them: the SQLite file keeps its dates as text, which the table's
    // DATE column reads as dates.
    static QString SqliteDatesAsDates(const QStringList& rows)
    {
        QString s = rows.join(S("\n"));
        return s.replace(S("\"2024-03-01\""), S("\"1 Mar 2024\"")).replace(S("\"2024-03-02\""), S("\"2 Mar 2024\""));
    }

    QString fb1, fb2, folder, paths;
    QStringList logins;
};

TEST_F(FirebirdRunTest, PathTableInAFirebirdFileOverFourKindsIntoEveryFormat)
{
    struct TCase {
        int format;
        const char* file;
        const char* check;   // a command that prints the cells
        bool cyrillic;       // the format holds the Cyrillic names as they are
    };
    const QList<TCase> cases = {
        {5, "mixed.csv", "cat ", true},
        {4, "mixed.txt", "cat ", true},
        {0, "mixed.xls",
         "/usr/bin/python3 -c \"import sys,xlrd; s=xlrd.open_workbook(sys.argv[1]).sheet_by_index(0); "
         "[print(s.cell_value(r,c)) for r in range(s.nrows) for c in range(s.ncols)]\" ",
         false},
        {1, "mixed.htm",
         "/usr/bin/python3 -c \"import sys,html.parser\nclass P(html.parser.HTMLParser):\n"
         " def handle_data(self,d):\n  d=d.strip()\n  d and print(d)\nP().feed(open(sys.argv[1],encoding='utf-8').read())\" ",
         true},
        {6, "mixed.xml", "xmllint --noout ", true},
        {2, "mixed.rtf", "unrtf --text ", false},
        {3, "mixed.dbf",
         "/usr/bin/python3 -c \"import sys,dbfread\nfor r in dbfread.DBF(sys.argv[1], encoding='cp866'):\n"
         " for v in r.values(): print(v)\" ",
         true},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.file);
        logins.clear();
        host.outputName = S(tc.file);
        TRunEngine engine(host);
        AnswerLogins(engine);
        EXPECT_TRUE(engine.RunOnAllDatabases(Input(tc.format)));
        EXPECT_TRUE(engine.Errors().isEmpty()) << engine.Errors().toStdString();
        EXPECT_EQ(engine.Passed(), 4);
        // The refused login asked once, with the database's own reason.
        ASSERT_EQ(logins.size(), 1) << logins.join(S("\n")).toStdString();
        EXPECT_TRUE(logins[0].startsWith(S("db #2 (fb-two) | GUEST | "))) << logins[0].toStdString();
        EXPECT_TRUE(logins[0].contains(S("GUEST may not connect"))) << logins[0].toStdString();

        const QString file = dir.filePath(S(tc.file));
        QString out;
        EXPECT_EQ(testenv::RunCommand(S(tc.check) + QLatin1Char('"') + file + QLatin1Char('"'), &out), 0) << out.toStdString();
        if (tc.format == 6) out = QString::fromUtf8(testenv::ReadFile(file));
        for (const char* cell : {"fb-one", "fb-two", "sqlite", "dbase", "Firebird One Ltd", "Firebird Two Ltd",
                                 "SQLite Shop", "Northwind Traders", "60001", "70002", "80001"})
            EXPECT_TRUE(out.contains(S(cell))) << cell << "\n" << out.toStdString();
        if (tc.cyrillic) {
            for (const char* cell : {"Київ", "Одеса", "Москва", "Санкт-Петербург"})
                EXPECT_TRUE(out.contains(S(cell))) << cell << "\n" << out.toStdString();
        }
    }
    // The CSV file holds one row per order of each database, in walk order.
    const QString csv = QString::fromUtf8(testenv::ReadFile(dir.filePath(S("mixed.csv"))));
    const QStringList lines = csv.split(S("\r\n"), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 8) << csv.toStdString();
    EXPECT_TRUE(lines[1].startsWith(S("\"1\",\"fb-one\",2001,\"Firebird One Ltd Київ\",\"Одеса\",60001,")))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(S(",1234.5"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[3].startsWith(S("\"2\",\"fb-two\",3001,\"Firebird Two Ltd Москва\""))) << lines[3].toStdString();
    EXPECT_TRUE(lines[4].endsWith(S(",0.99"))) << lines[4].toStdString();
}

// Temporary-table mode with a Firebird database first: the rows of all four
// databases are gathered in a table of the first, written out, and the table
// is dropped again.
TEST_F(FirebirdRunTest, TemporaryTableInTheFirstFirebirdDatabase)
{
    const QStringList direct = CsvRows(S("direct.csv"), false);
    const QStringList gathered = CsvRows(S("gathered.csv"), true);
    ASSERT_GT(direct.size(), 7);
    // Every row of every database, with the same values; the column titles
    // are the temporary table's. The SQLite file keeps its dates as text,
    // which the temporary table's DATE column of the Firebird database reads
    // as dates.
    EXPECT_EQ(gathered.join(S("\n")).toStdString(), SqliteDatesAsDates(direct).toStdString());

    // The table is gone from the first database (isql-fb sees no VADIRIRO table).
    pathTable.reset();
    pathConnection.Close();
    QString out, err;
    testenv::RunIsql(S("connect '") + fb1 +
                         S("';\nset list on;\nselect count(*) as n from rdb$relations where rdb$relation_name "
                           "starting with 'VADIRIRO';\n"),
                     &out, &err);
    EXPECT_TRUE(err.trimmed().isEmpty()) << err.toStdString();
    EXPECT_EQ(out.simplified(), S("N 0"));
}

// The first database named by a connection string that gives its Firebird
// file without the driver in braces (or without a driver at all): the
// temporary table made there is still Firebird's, so the number and the name
// come back without the blanks a CHAR column pads them with.
TEST_F(FirebirdRunTest, TemporaryTableInAFirebirdDatabaseNamedWithoutABracedDriver)
{
    const QStringList direct = CsvRows(S("direct.csv"), false);
    ASSERT_GT(direct.size(), 7);
    for (const char* spelling : {"Database=%1;", "Driver=Firebird;Database=%1;"}) {
        SCOPED_TRACE(spelling);
        pathTable.reset();
        pathConnection.Execute(S("update paths set fname = '', constr = '") + S(spelling).arg(fb1) +
                               S("' where num = '1'"));
        ReopenPathTable();
        const QStringList gathered = CsvRows(S("gathered.csv"), true);
        EXPECT_EQ(gathered.join(S("\n")).toStdString(), SqliteDatesAsDates(direct).toStdString());
    }
}

// A database behind the private Firebird server, named "host/port:path" in
// the file column with a wrong password: the server refuses it, the login
// dialog is shown with the server's reason, and with the right password the
// database connects, through ADO and through the BDE's INTRBASE alias the run
// adds for it; its rows are those isql-fb reads through the server.
TEST_F(FirebirdRunTest, WrongPasswordOfAServerDatabaseGetsTheLoginDialog)
{
    SARN_REQUIRE_FB(server);
    const QString file = dir.filePath(S("served.fdb"));
    QString out, err;
    testenv::RunIsql(S("create database '") + server + S(":") + file + S("' user 'SYSDBA' password 'sarn';\n") +
                         ExampleTables(S("Served Ltd Лондон"), S("Рим"), 5001, 90001) +
                         S("commit;\ngrant select on customer to sarn;\ngrant select on orders to sarn;\ncommit;\n"),
                     &out, &err);
    ASSERT_TRUE(err.trimmed().isEmpty()) << err.toStdString();
    pathTable.reset();
    pathConnection.Execute(S("insert into paths (num, name, fname, usr, pwd) values ('5', 'served', '") + server +
                           S(":") + file + S("', 'SARN', 'wrong')"));
    ReopenPathTable();
    Session().SetConfigFile(dir.filePath(S("aliases.ini")));

    // The rows of the served database, as isql-fb reads them through the server.
    testenv::RunIsql(S("connect '") + server + S(":") + file + S("' user 'SARN' password 'secret';\nset list on;\n") +
                         S("select c.custname, o.orderno from customer c, orders o where c.custno = o.custno order by "
                           "o.orderno;\n"),
                     &out, &err);
    EXPECT_TRUE(err.trimmed().isEmpty()) << err.toStdString();
    EXPECT_EQ(out.simplified(), S("CUSTNAME Served Ltd Лондон ORDERNO 90001 CUSTNAME Served Ltd Лондон ORDERNO 90002"));

    for (TDBInfoBaseType method : {dbtADO, dbtBDE}) {
        SCOPED_TRACE(method == dbtADO ? "ADO" : "BDE");
        info.SetAllDBBaseType(method);
        logins.clear();
        host.outputName = method == dbtADO ? S("served-ado.csv") : S("served-bde.csv");
        TRunEngine engine(host);
        AnswerLogins(engine);
        engine.RunOnAllDatabases(Input(5));
        EXPECT_FALSE(engine.Errors().contains(S("served"))) << engine.Errors().toStdString();
        ASSERT_FALSE(logins.isEmpty());
        EXPECT_EQ(logins.last(), S("db #5 (served) | SARN | Your user name and password are not defined. Ask your "
                                   "database administrator to set up a Firebird login."));
        const QString csv = QString::fromUtf8(testenv::ReadFile(dir.filePath(host.outputName)));
        for (const char* order : {"90001", "90002"})
            EXPECT_TRUE(csv.contains(S("\"5\",\"served\",5001,\"Served Ltd Лондон\",\"Рим\",") + S(order)))
                << csv.toStdString();
    }
    // The BDE run added an INTRBASE alias for the served database.
    QStringList aliases;
    Session().GetAliasNames(aliases);
    bool found = false;
    for (const QString& a : aliases) {
        if (!a.startsWith(S("InterBaseDatabase"))) continue;
        QStringList params;
        Session().GetAliasParams(a, params);
        found = found || params.contains(S("SERVER NAME=") + server + S(":") + file);
    }
    EXPECT_TRUE(found) << aliases.join(S(", ")).toStdString();
    DeleteAddedBDEAliases();
    Session().SetConfigFile(QString());
}

}  // namespace
