// The BDE facade: aliases kept in the alias file, STANDARD folders of dBase
// tables, ODBC data sources as aliases, login through OnLogin, the temporary
// table made, filled and dropped by TTable, and the drivers it does not serve.
#include "BDE.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");

// Runs a python3 script in the folder; its output goes to `out`.
int RunPython(const QString& dir, const QString& script, QString* out)
{
    testenv::WriteFile(dir + QStringLiteral("/script.py"), script.toUtf8());
    return testenv::RunCommand(QStringLiteral("cd '%1' && %2 script.py 2>&1").arg(dir, kPython), out);
}

bool HaveDbfread() { return testenv::RunCommand(kPython + QStringLiteral(" -c 'import dbfread'")) == 0; }

// Copies the shipped example folder of dBase tables into `target`.
QString CopyExampleFolder(const QString& target)
{
    const QDir src(testenv::ProgramDir() + QStringLiteral("/Examples/Example DB 1"));
    EXPECT_TRUE(src.exists()) << src.path().toStdString();
    QDir().mkpath(target);
    for (const QString& f : src.entryList(QDir::Files))
        EXPECT_TRUE(QFile::copy(src.filePath(f), target + QLatin1Char('/') + f));
    return target;
}

// Every row of an open data set as "a|b|c" lines.
QStringList Rows(TDataSet& ds)
{
    QStringList rows;
    ds.First();
    while (!ds.Eof()) {
        QStringList cells;
        for (int i = 0; i < ds.FieldCount(); ++i) cells << ds.Fields()[i]->AsString();
        rows << cells.join(QLatin1Char('|'));
        ds.Next();
    }
    return rows;
}


// Each test gets its own alias file in a temporary folder.
class BDETest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        aliasFile = dir.filePath(QStringLiteral("config/aliases.ini"));
        Session().SetConfigFile(aliasFile);
    }
    void TearDown() override { Session().SetConfigFile(dir.filePath(QStringLiteral("after/aliases.ini"))); }

    QTemporaryDir dir;
    QString aliasFile;
};

TEST_F(BDETest, StandardAliasOnTheExampleFolderReturnsItsRows)
{
    if (!HaveDbfread()) GTEST_SKIP() << "python3-dbfread is not installed";
    const QString folder = CopyExampleFolder(dir.filePath(QStringLiteral("Example DB 1")));
    Session().AddStandardAlias(QStringLiteral("SarnExample"), folder, QStringLiteral("DBASE"));

    TDatabase db;
    db.SetDatabaseName(QStringLiteral("RunDB"));
    db.SetAliasName(QStringLiteral("SarnExample"));
    db.SetLoginPrompt(false);
    db.Open();
    EXPECT_EQ(db.ResolvedDriver(), QStringLiteral("STANDARD"));

    TQuery q;
    q.SetDatabaseName(QStringLiteral("RunDB"));
    q.SetSQLText(QStringLiteral("select custno, custname, city from customer order by custno"));
    q.Open();
    EXPECT_EQ(q.ClassName(), QStringLiteral("TQuery"));

    QString expected;
    ASSERT_EQ(RunPython(folder, QStringLiteral(R"(
import dbfread
for r in sorted(dbfread.DBF('customer.dbf'), key=lambda r: r['CUSTNO']):
    print('%d|%s|%s' % (r['CUSTNO'], r['CUSTNAME'], r['CITY']))
)"), &expected), 0) << expected.toStdString();
    EXPECT_EQ(Rows(q), expected.trimmed().split(QLatin1Char('\n')));
    EXPECT_EQ(q.RecordCount(), 5);

    // The example query joins both tables.
    q.Close();
    q.SetSQLText(QStringLiteral("select c.custno, c.custname, o.orderno, o.orderdate, o.ordersum\r\nfrom customer c, orders o\r\n"
                                "where c.custno = o.custno\r\norder by c.custno, o.orderdate"));
    q.Open();
    QString joined;
    ASSERT_EQ(RunPython(folder, QStringLiteral(R"(
import dbfread
c = {r['CUSTNO'] for r in dbfread.DBF('customer.dbf')}
print(sum(1 for r in dbfread.DBF('orders.dbf') if r['CUSTNO'] in c))
)"), &joined), 0) << joined.toStdString();
    EXPECT_EQ(q.RecordCount(), joined.trimmed().toInt());
    EXPECT_GT(q.RecordCount(), 0);
}

// The run names its database by the alias itself, or by a folder with no
// database object of its own (the session makes one for the query).
TEST_F(BDETest, DatabaseNamedByAliasOrFolder)
{
    const QString folder = CopyExampleFolder(dir.filePath(QStringLiteral("ex")));
    Session().AddStandardAlias(QStringLiteral("ByAlias"), folder, QString());

    TDatabase db;
    db.SetDatabaseName(QStringLiteral("ByAlias"));
    db.Open();
    TQuery q;
    q.SetDatabaseName(QStringLiteral("byalias"));
    q.SetSQLText(QStringLiteral("select count(*) from orders"));
    q.Open();
    EXPECT_EQ(Rows(q), QStringList{QStringLiteral("9")});
    EXPECT_EQ(Session().FindDatabase(QStringLiteral("BYALIAS")), &db);

    TQuery byFolder;
    byFolder.SetDatabaseName(folder);
    byFolder.SetSQLText(QStringLiteral("select custname from customer where custno = :custno"));
    ASSERT_EQ(byFolder.ParamCount(), 1);
    byFolder.Params()[0]->SetDataType(ftInteger);
    byFolder.Params()[0]->SetValue(QStringLiteral("1001"));
    byFolder.Open();
    EXPECT_EQ(Rows(byFolder), QStringList{QStringLiteral("Northwind Traders")});
    TDatabase* made = Session().FindDatabase(folder);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->ResolvedDriver(), QStringLiteral("STANDARD"));

    // Folders whose names differ only in case are two databases.
    const QString upper = dir.filePath(QStringLiteral("EX"));
    CopyExampleFolder(upper);
    EXPECT_EQ(Session().FindDatabase(upper), nullptr);
    TQuery other;
    other.SetDatabaseName(upper);
    other.SetSQLText(QStringLiteral("select count(*) from customer"));
    other.Open();
    EXPECT_NE(Session().FindDatabase(upper), made);

    // A database of the program taking that name frees the session's own.
    TDatabase run;
    run.SetDatabaseName(folder);
    EXPECT_EQ(Session().FindDatabase(folder), &run);
    // Two of the program's databases cannot share a name.
    TDatabase second;
    try {
        second.SetDatabaseName(folder);
        FAIL() << "a duplicate name was accepted";
    } catch (const EDBEngineError& e) {
        EXPECT_EQ(ExceptionMessage(e), QStringLiteral("Duplicate database name \"%1\"").arg(folder));
    }
    // Freeing one the program owns only closes it.
    run.Open();
    Session().FreeDatabase(&run);
    EXPECT_FALSE(run.Connected());
    EXPECT_EQ(Session().FindDatabase(folder), &run);

    // Neither an alias nor a folder.
    TQuery none;
    none.SetDatabaseName(dir.filePath(QStringLiteral("missing")));
    none.SetSQLText(QStringLiteral("select 1"));
    try {
        none.Open();
        FAIL();
    } catch (const EDBEngineError& e) {
        EXPECT_EQ(ExceptionMessage(e), QStringLiteral("Unknown database: \"%1\" is neither an alias nor an existing folder")
                                           .arg(QDir::toNativeSeparators(dir.filePath(QStringLiteral("missing")))));
    }
}

TEST_F(BDETest, AddedAliasesSurviveAReloadAndAreDeletedAgain)
{
    const QStringList params{QStringLiteral("PATH=/data/a, b;c"), QStringLiteral("DEFAULT DRIVER=DBASE"),
                             QStringLiteral("NOTE=x=y \"quoted\"")};
    Session().AddAlias(QStringLiteral("First Alias"), QStringLiteral("standard"), params);
    Session().AddAlias(QStringLiteral("MSAccessDatabase1"), QStringLiteral("MSACCESS"),
                       {QStringLiteral("DATABASE NAME=/x/y.mdb")});
    ASSERT_TRUE(QFileInfo::exists(aliasFile));

    // Another process adds one meanwhile: nothing of either is lost.
    {
        TSession other;
        other.SetConfigFile(aliasFile);
        EXPECT_TRUE(other.IsAlias(QStringLiteral("first alias")));
        other.AddAlias(QStringLiteral("FromOther"), QStringLiteral("ODBC"), {QStringLiteral("ODBC DSN=Somewhere")});
    }
    Session().ModifyAlias(QStringLiteral("MSAccessDatabase1"), {QStringLiteral("DATABASE NAME=/x/z.mdb"),
                                                                QStringLiteral("LANGDRIVER=DB437US0")});

    Session().SetConfigFile(aliasFile);  // closes the session: the next use reads the file again
    EXPECT_FALSE(Session().Active());
    QStringList names;
    Session().GetAliasNames(names);
    EXPECT_TRUE(names.contains(QStringLiteral("First Alias")));
    EXPECT_TRUE(names.contains(QStringLiteral("FromOther")));
    EXPECT_TRUE(names.contains(QStringLiteral("MSAccessDatabase1")));
    QStringList read;
    Session().GetAliasParams(QStringLiteral("FIRST ALIAS"), read);
    EXPECT_EQ(read, params);
    EXPECT_EQ(Session().GetAliasDriverName(QStringLiteral("First Alias")), QStringLiteral("STANDARD"));
    Session().GetAliasParams(QStringLiteral("MSAccessDatabase1"), read);
    EXPECT_EQ(read, (QStringList{QStringLiteral("DATABASE NAME=/x/z.mdb"), QStringLiteral("LANGDRIVER=DB437US0")}));

    try {
        Session().AddAlias(QStringLiteral("first alias"), QStringLiteral("STANDARD"), {});
        FAIL();
    } catch (const EDBEngineError& e) {
        EXPECT_EQ(ExceptionMessage(e), QStringLiteral("The alias \"first alias\" already exists"));
    }

    for (const char* n : {"First Alias", "FromOther", "MSAccessDatabase1"}) Session().DeleteAlias(QString::fromLatin1(n));
    Session().SetConfigFile(aliasFile);
    for (const char* n : {"First Alias", "FromOther", "MSAccessDatabase1"})
        EXPECT_FALSE(Session().IsAlias(QString::fromLatin1(n))) << n;
    try {
        Session().DeleteAlias(QStringLiteral("First Alias"));
        FAIL();
    } catch (const EDBEngineError& e) {
        EXPECT_EQ(ExceptionMessage(e), QStringLiteral("Unknown alias: \"First Alias\""));
    }
}

TEST_F(BDETest, AliasFileThatCannotBeReadOrWritten)
{
    // A folder where the file should be: the session does not start.
    QDir().mkpath(aliasFile);
    try {
        Session().Open();
        FAIL();
    } catch (const EDBEngineError& e) {
        EXPECT_EQ(ExceptionMessage(e),
                  QStringLiteral("The BDE alias file \"%1\" cannot be read").arg(QDir::toNativeSeparators(aliasFile)));
    }
    EXPECT_FALSE(Session().Active());

    // A file where its folder should be: adding an alias fails and says so.
    testenv::WriteFile(dir.filePath(QStringLiteral("blocked")), "x");
    const QString blocked = dir.filePath(QStringLiteral("blocked/aliases.ini"));
    Session().SetConfigFile(blocked);
    try {
        Session().AddAlias(QStringLiteral("Nowhere"), QStringLiteral("STANDARD"), {QStringLiteral("PATH=/tmp")});
        FAIL();
    } catch (const EDBEngineError& e) {
        EXPECT_EQ(ExceptionMessage(e),
                  QStringLiteral("The BDE alias file \"%1\" cannot be written").arg(QDir::toNativeSeparators(blocked)));
    }
}

// Unknown drivers are not served; the message names the driver.
TEST_F(BDETest, DriversNotServedGiveAClearMessage)
{
    Session().AddAlias(QStringLiteral("OracleAlias"), QStringLiteral("ORACLE"), {});

    struct Case {
        const char* alias;
        QString message;
    };
    const Case cases[] = {
        {"OracleAlias", QStringLiteral("The BDE driver \"ORACLE\" is not available. The drivers STANDARD (dBase and "
                                       "Paradox folders), PARADOX, ODBC, MSACCESS and INTRBASE can be used.")},
    };
    for (const Case& c : cases) {
        TDatabase db;
        db.SetDatabaseName(QStringLiteral("D"));
        db.SetAliasName(QString::fromLatin1(c.alias));
        try {
            db.Open();
            ADD_FAILURE() << c.alias << " opened";
        } catch (const EDBEngineError& e) {
            EXPECT_EQ(ExceptionMessage(e), c.message) << c.alias;
        }
        EXPECT_FALSE(db.Connected());
    }
}

// Paradox tables beside the dBase tables of a folder open through a STANDARD
// database and a PARADOX alias; a STANDARD alias whose default driver is
// PARADOX creates Paradox tables.
TEST_F(BDETest, ParadoxTablesInStandardAndParadoxDatabases)
{
    const QString folder = CopyExampleFolder(dir.filePath(QStringLiteral("ex")));
    QString out;
    ASSERT_EQ(testenv::RunCommand(QStringLiteral("'" SARN_BINARY_DIR "/tests/pxfixture' alltypes '%1' 2>&1").arg(folder), &out), 0)
        << out.toStdString();
    Session().AddAlias(QStringLiteral("ParadoxAlias"), QStringLiteral("PARADOX"), {QStringLiteral("PATH=") + folder});
    for (const QString& database : {folder, QStringLiteral("ParadoxAlias")}) {
        TTable t;
        t.SetDatabaseName(database);
        t.SetTableName(QStringLiteral("cp866.db"));
        t.Open();
        ASSERT_EQ(t.RecordCount(), 1) << database.toStdString();
        EXPECT_EQ(t.FieldByName(QStringLiteral("WORD"))->AsString(), QStringLiteral("Привет, мир"));
        t.Close();
        // The dBase tables of the same folder stay tables of it.
        TQuery q;
        q.SetDatabaseName(database);
        q.SetSQLText(QStringLiteral("select count(*) as N from orders"));
        q.Open();
        EXPECT_GT(q.FieldByName(QStringLiteral("N"))->AsInteger(), 0);
    }
    Session().AddStandardAlias(QStringLiteral("ParadoxDefault"), folder, QStringLiteral("PARADOX"));
    TTable made;
    made.SetDatabaseName(QStringLiteral("ParadoxDefault"));
    made.SetTableName(QStringLiteral("MADE"));
    made.FieldDefs().Add(QStringLiteral("NAME"), ftString, 20);
    made.FieldDefs().Add(QStringLiteral("N"), ftInteger);
    made.CreateTable();
    EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("MADE.db"))));
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("MADE.dbf"))));
}

TEST_F(BDETest, TemporaryTableIsCreatedFilledAndDroppedInAFolder)
{
    if (!HaveDbfread()) GTEST_SKIP() << "python3-dbfread is not installed";
    const QString folder = CopyExampleFolder(dir.filePath(QStringLiteral("ex")));
    TDatabase db;
    db.SetDatabaseName(folder);
    db.Open();

    TQuery q;
    q.SetDatabaseName(folder);
    q.SetSQLText(QStringLiteral("select custno, custname, notes from customer order by custno"));
    q.Open();

    TTable t;
    t.SetDatabaseName(folder);
    t.SetTableName(QStringLiteral("VADIRIRO.dbf"));
    EXPECT_FALSE(t.Exists());
    t.FieldDefs().Clear();
    t.FieldDefs().Add(QStringLiteral("DBNum"), ftString, 3, true);
    t.FieldDefs().Add(QStringLiteral("DBName"), ftString, 30, true);
    for (int i = 0; i < q.FieldDefs().Count(); ++i) {
        const TFieldDef* d = q.FieldDefs()[i];
        t.FieldDefs().Add(d->Name(), d->DataType(), d->Size(), d->Required());
    }
    t.CreateTable();
    EXPECT_TRUE(t.Exists());
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/VADIRIRO.dbf")));
    try {
        t.CreateTable();
        FAIL();
    } catch (const EDBEngineError& e) {
        EXPECT_EQ(ExceptionMessage(e), QStringLiteral("The table \"VADIRIRO.dbf\" already exists"));
    }

    // Rows copied by position as text, as the run fills the table.
    t.Open();
    EXPECT_EQ(t.ClassName(), QStringLiteral("TTable"));
    ASSERT_EQ(t.FieldCount(), 5);
    for (q.First(); !q.Eof(); q.Next()) {
        t.Append();
        t.Fields()[0]->SetAsString(QStringLiteral("01"));
        t.Fields()[1]->SetAsString(QString::fromUtf8("Café #1"));
        for (int i = 0; i < q.FieldCount(); ++i)
            if (!q.Fields()[i]->IsNull()) t.Fields()[2 + i]->SetAsString(q.Fields()[i]->AsString());
        t.Post();
    }
    t.Close();

    // The table is read by another reader while it exists.
    QString out;
    ASSERT_EQ(RunPython(folder, QStringLiteral(R"(
import dbfread
t = dbfread.DBF('VADIRIRO.dbf')
print(','.join(t.field_names))
for r in t:
    # dbfread reads a dBase IV memo block's length without its 8-byte header:
    # the 8 bytes after the text are zeros.
    n = r['NOTES'] if r['NOTES'] is None else r['NOTES'].rstrip('\x00')
    print('%s|%s|%s|%s|%r' % (r['DBNUM'], r['DBNAME'], r['CUSTNO'], r['CUSTNAME'], n))
)"), &out), 0) << out.toStdString();
    QString expected;
    ASSERT_EQ(RunPython(folder, QString::fromUtf8(R"(
import dbfread
print('DBNUM,DBNAME,CUSTNO,CUSTNAME,NOTES')
for r in sorted(dbfread.DBF('customer.dbf'), key=lambda r: r['CUSTNO']):
    print('01|Café #1|%s|%s|%r' % (r['CUSTNO'], r['CUSTNAME'], r['NOTES']))
)"), &expected), 0) << expected.toStdString();
    EXPECT_EQ(out.toStdString(), expected.toStdString());

    // Reopened through a database that read the folder before the table was made.
    db.Close();
    TTable again;
    again.SetDatabaseName(folder);
    again.SetTableName(QStringLiteral("vadiriro"));
    again.Open();
    EXPECT_EQ(again.RecordCount(), 5);
    again.Close();

    t.DeleteTable();
    EXPECT_FALSE(t.Exists());
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/VADIRIRO.dbf")));
    QStringList tables;
    Session().GetTableNames(folder, QStringLiteral("*.*"), true, false, tables);
    EXPECT_EQ(tables, (QStringList{QStringLiteral("customer.dbf"), QStringLiteral("orders.dbf")}));
    Session().GetTableNames(folder, QStringLiteral("cust*"), false, false, tables);
    EXPECT_EQ(tables, QStringList{QStringLiteral("customer")});
}

TEST_F(BDETest, QueryParametersAndEmptyStatements)
{
    const QString folder = CopyExampleFolder(dir.filePath(QStringLiteral("ex")));
    TQuery q;
    q.SetDatabaseName(folder);
    q.SetSQLText(QStringLiteral("select orderno from orders where custno = :cust and ordersum > :least order by orderno"));
    ASSERT_EQ(q.Params().Names(), (QStringList{QStringLiteral("cust"), QStringLiteral("least")}));
    q.ParamByName(QStringLiteral("cust"))->SetDataType(ftInteger);
    q.ParamByName(QStringLiteral("cust"))->SetValue(QStringLiteral("1001"));
    q.ParamByName(QStringLiteral("least"))->SetDataType(ftFloat);
    q.ParamByName(QStringLiteral("least"))->SetValue(QStringLiteral("nonsense"));
    try {
        q.Open();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(ExceptionMessage(e), QStringLiteral("'nonsense' is not a valid value for parameter 'least'"));
    }
    q.ParamByName(QStringLiteral("least"))->SetValue(0.0);
    q.Open();
    EXPECT_GT(q.RecordCount(), 0);

    // A parameter left over from an earlier text is removed by name.
    TParam* least = q.ParamByName(QStringLiteral("least"));
    q.Params().RemoveParam(least);
    EXPECT_EQ(q.Params().Names(), QStringList{QStringLiteral("cust")});
    EXPECT_EQ(q.ParamByName(QStringLiteral("cust"))->Value(), QVariant(QStringLiteral("1001")));
    EXPECT_EQ(q.ParamByName(QStringLiteral("cust"))->DataType(), ftInteger);

    // Without parameter checking a colon stays in the text.
    q.SetParamCheck(false);
    q.SetSQLText(QStringLiteral("select ':x' as t"));
    q.Open();
    EXPECT_EQ(Rows(q), QStringList{QStringLiteral(":x")});
    // The run empties a failed statement and executes it again: nothing happens.
    q.SetSQLText(QString());
    EXPECT_EQ(q.ExecSQL(), 0);
}

// Every data source of the driver manager is an alias; a configured "ODBC"
// alias reaches one too; the login hook runs before connecting.
TEST_F(BDETest, OdbcDataSourcesAreAliases)
{
    const QString file = dir.filePath(QStringLiteral("src.sqlite"));
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h, "create table items (id integer, name varchar(20)); insert into items values (1, 'one'), (2, 'two');",
                           nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(h);
    const QString ini = dir.filePath(QStringLiteral("odbc.ini"));
    testenv::WriteFile(ini, (QStringLiteral("[BdeSource]\nDriver=SQLite3\nDatabase=") + file + QStringLiteral("\n")).toUtf8());
    const QByteArray oldIni = qgetenv("ODBCINI");
    qputenv("ODBCINI", ini.toLocal8Bit());
    struct Restore {
        QByteArray v;
        ~Restore() { v.isNull() ? qunsetenv("ODBCINI") : qputenv("ODBCINI", v); }
    } restore{oldIni};

    ASSERT_TRUE(Session().IsAlias(QStringLiteral("bdesource")));
    EXPECT_EQ(Session().GetAliasDriverName(QStringLiteral("BdeSource")), QStringLiteral("ODBC"));
    QStringList params;
    Session().GetAliasParams(QStringLiteral("BdeSource"), params);
    EXPECT_EQ(params, QStringList{QStringLiteral("ODBC DSN=BdeSource")});

    TDatabase db;
    db.SetDatabaseName(QStringLiteral("BdeSource"));
    db.Params() << QStringLiteral("USER NAME=alice") << QStringLiteral("PASSWORD=old");
    QStringList seen;
    db.OnLogin = [&](TDatabase* d, QStringList& login) {
        EXPECT_EQ(d, &db);
        seen = login;
        login = QStringList{QStringLiteral("USER NAME=bob"), QStringLiteral("PASSWORD=secret")};
    };
    db.Open();
    EXPECT_EQ(seen, QStringList{QStringLiteral("USER NAME=alice")});
    EXPECT_EQ(db.ResolvedDriver(), QStringLiteral("ODBC"));
    // The SQLite driver gives back the password it was given (not the user).
    EXPECT_TRUE(db.Engine()->CompletedConnectionString().contains(QStringLiteral("PWD=secret")))
        << db.Engine()->CompletedConnectionString().toStdString();

    TQuery q;
    q.SetDatabaseName(QStringLiteral("BdeSource"));
    q.SetSQLText(QStringLiteral("select id, name from items order by id"));
    q.Open();
    EXPECT_EQ(Rows(q), (QStringList{QStringLiteral("1|one"), QStringLiteral("2|two")}));
    q.Close();
    db.Close();

    // An abandoned login ends the connecting with the hook's exception.
    db.OnLogin = [](TDatabase*, QStringList&) { throw EDatabaseError(QStringLiteral("Operation aborted")); };
    try {
        db.Open();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(ExceptionMessage(e), QStringLiteral("Operation aborted"));
    }
    EXPECT_FALSE(db.Connected());
    // Without the prompt the hook is not asked.
    db.SetLoginPrompt(false);
    db.Open();
    EXPECT_TRUE(db.Connected());
    db.Close();

    // A configured alias naming the data source, and a temporary table in it.
    Session().AddAlias(QStringLiteral("ItemsAlias"), QStringLiteral("ODBC"), {QStringLiteral("ODBC DSN=BdeSource")});
    TDatabase temp;
    temp.SetDatabaseName(QStringLiteral("tempdb"));
    temp.SetAliasName(QStringLiteral("ItemsAlias"));
    temp.SetLoginPrompt(false);
    temp.Open();
    TTable t;
    t.SetDatabaseName(QStringLiteral("tempdb"));
    t.SetTableName(QStringLiteral("VADIRIRO"));
    EXPECT_FALSE(t.Exists());
    t.FieldDefs().Add(QStringLiteral("DBNum"), ftString, 3, true);
    t.FieldDefs().Add(QStringLiteral("qty"), ftInteger);
    t.CreateTable();
    EXPECT_TRUE(t.Exists());
    t.Open();
    t.Append();
    t.Fields()[0]->SetAsString(QStringLiteral("?"));
    t.Fields()[1]->SetAsString(QStringLiteral("7"));
    t.Post();
    t.Close();
    q.SetDatabaseName(QStringLiteral("tempdb"));
    q.SetSQLText(QStringLiteral("select DBNum, qty from VADIRIRO"));
    q.Open();
    EXPECT_EQ(Rows(q), QStringList{QStringLiteral("?|7")});
    q.Close();
    t.DeleteTable();
    EXPECT_FALSE(t.Exists());

    // A data source cannot be changed or removed as an alias.
    try {
        Session().ModifyAlias(QStringLiteral("BdeSource"), {QStringLiteral("SERVER NAME=x")});
        FAIL();
    } catch (const EDBEngineError& e) {
        EXPECT_EQ(ExceptionMessage(e),
                  QStringLiteral("The alias \"BdeSource\" is an ODBC data source: change it in the ODBC settings"));
    }
    Session().DeleteAlias(QStringLiteral("ItemsAlias"));
}

TEST_F(BDETest, AccessAliasNeedsAnExistingFile)
{
    const QString missing = dir.filePath(QStringLiteral("none.mdb"));
    Session().AddAlias(QStringLiteral("MSAccessDatabase1"), QStringLiteral("MSACCESS"),
                       {QStringLiteral("DATABASE NAME=") + missing});
    TDatabase db;
    db.SetDatabaseName(QStringLiteral("MSAccessDatabase1"));
    try {
        db.Open();
        FAIL();
    } catch (const EDBEngineError& e) {
        EXPECT_EQ(ExceptionMessage(e),
                  QStringLiteral("The Access file \"%1\" does not exist").arg(QDir::toNativeSeparators(missing)));
    }
}

TEST(BDEFacts, LanguageDriversAndEngineDrivers)
{
    QStringList list{QStringLiteral("stale")};
    TSession s;
    QTemporaryDir dir;
    s.SetConfigFile(dir.filePath(QStringLiteral("a.ini")));
    s.GetLanguageDriverList(list);
    ASSERT_EQ(list.size(), int(bde::LanguageDrivers().size()));
    EXPECT_TRUE(list.contains(QStringLiteral("DB437US0 (dBASE ENU cp437)")));
    s.GetDriverList(list);
    EXPECT_EQ(list.first(), QStringLiteral("STANDARD (dBase and Paradox tables in a folder)"));
}

}  // namespace

namespace {

// The ORDERNO of every row of the orders table in the table's current order.
QStringList OrderNumbers(TTable& t)
{
    QStringList numbers;
    for (t.First(); !t.Eof(); t.Next()) numbers << t.FieldByName(QStringLiteral("ORDERNO"))->AsString();
    return numbers;
}

QStringList Split(const char* text) { return QString::fromLatin1(text).split(QLatin1Char(' ')); }

}  // namespace

// Index field names order the rows on the client: each field ascending,
// rows of equal keys in the table's own order, the current record kept.
TEST_F(BDETest, IndexFieldNamesOrderTheTableRows)
{
    const QString folder = CopyExampleFolder(dir.filePath(QStringLiteral("Example DB 1")));
    TTable t;
    t.SetDatabaseName(folder);
    t.SetTableName(QStringLiteral("orders"));
    t.Open();
    const QStringList natural = Split("50001 50002 50003 50004 50005 50006 50007 50008 50009");
    ASSERT_EQ(OrderNumbers(t), natural);
    EXPECT_EQ(t.IndexDefs().Count(), 0) << "a dBase folder table has no stored index";

    struct TCase {
        const char* fields;
        const char* orders;
    };
    const TCase cases[] = {
        {"CUSTNO", "50001 50003 50006 50002 50008 50004 50007 50005 50009"},
        {"custno; ORDERDATE", "50001 50003 50006 50002 50008 50004 50007 50005 50009"},
        // False before true, then the sum as a number, not as text.
        {"PAID;ORDERSUM", "50009 50006 50004 50005 50002 50007 50003 50001 50008"},
        {"ORDERSUM", "50005 50009 50002 50007 50003 50006 50001 50008 50004"},
        {"ORDERDATE", "50001 50002 50003 50004 50005 50006 50007 50008 50009"},
        {"CUSTNO;CUSTNO;PAID", "50006 50001 50003 50002 50008 50004 50007 50009 50005"},
        {"", "50001 50002 50003 50004 50005 50006 50007 50008 50009"},
    };
    for (const TCase& c : cases) {
        // The current record stays current across the change.
        t.SetRecNo(4);
        const QString current = t.FieldByName(QStringLiteral("ORDERNO"))->AsString();
        t.SetIndexFieldNames(QString::fromLatin1(c.fields));
        EXPECT_EQ(t.FieldByName(QStringLiteral("ORDERNO"))->AsString(), current) << c.fields;
        EXPECT_EQ(t.IndexFieldNames(), QString::fromLatin1(c.fields));
        EXPECT_EQ(OrderNumbers(t), Split(c.orders)) << c.fields;
    }

    // Kept across a close, applied when the table opens again.
    t.SetIndexFieldNames(QStringLiteral("ORDERSUM"));
    t.Close();
    t.Open();
    EXPECT_EQ(t.IndexFieldNames(), QStringLiteral("ORDERSUM"));
    EXPECT_EQ(t.FieldByName(QStringLiteral("ORDERNO"))->AsString(), QStringLiteral("50005")) << "first record";
    EXPECT_EQ(OrderNumbers(t), Split("50005 50009 50002 50007 50003 50006 50001 50008 50004"));
}

TEST_F(BDETest, IndexChangesThatFailChangeNothing)
{
    const QString folder = CopyExampleFolder(dir.filePath(QStringLiteral("Example DB 1")));
    TTable t;
    t.SetName(QStringLiteral("Orders"));
    t.SetDatabaseName(folder);
    t.SetTableName(QStringLiteral("orders.dbf"));
    t.Open();
    t.SetIndexFieldNames(QStringLiteral("CUSTNO"));
    const QStringList byCustomer = OrderNumbers(t);

    try {
        t.SetIndexFieldNames(QStringLiteral("PAID;NOSUCH"));
        FAIL() << "a name that is no field";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(ExceptionMessage(e), QStringLiteral("Orders: Field 'NOSUCH' not found"));
    }
    EXPECT_EQ(t.IndexFieldNames(), QStringLiteral("CUSTNO"));
    EXPECT_EQ(OrderNumbers(t), byCustomer);

    // No stored index exists, so every index name is refused.
    t.IndexDefs().Update();
    EXPECT_EQ(t.IndexDefs().Count(), 0);
    EXPECT_EQ(t.IndexDefs().IndexOf(QStringLiteral("CUSTNO")), -1);
    EXPECT_THROW(t.IndexDefs()[0], EDatabaseError);
    try {
        t.SetIndexName(QStringLiteral("BYCUST"));
        FAIL() << "an index the table does not have";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(ExceptionMessage(e), QStringLiteral("Orders: Index 'BYCUST' not found"));
    }
    EXPECT_EQ(t.IndexName(), QString());
    EXPECT_EQ(t.IndexFieldNames(), QStringLiteral("CUSTNO"));
    EXPECT_EQ(OrderNumbers(t), byCustomer);

    // An empty index name is the table's own order and clears the fields.
    t.SetIndexName(QString());
    EXPECT_EQ(t.IndexFieldNames(), QString());
    EXPECT_EQ(OrderNumbers(t), Split("50001 50002 50003 50004 50005 50006 50007 50008 50009"));

    // A closed table takes any list; the open refuses a name that is no field.
    t.Close();
    t.SetIndexFieldNames(QStringLiteral("NOSUCH"));
    EXPECT_THROW(t.Open(), EDatabaseError);
    EXPECT_FALSE(t.Active());
    t.SetIndexName(QStringLiteral("BYCUST"));
    EXPECT_EQ(t.IndexFieldNames(), QString());
    EXPECT_THROW(t.Open(), EDatabaseError);
    t.SetIndexName(QString());
    t.Open();
    EXPECT_EQ(t.RecordCount(), 9);
}

// Text is compared without regard to case and NULL comes first, as in the
// ADO data sets' Sort; rows added later take their place at the next change.
TEST_F(BDETest, IndexFieldNamesCompareAsTheAdoSort)
{
    const QString folder = dir.filePath(QStringLiteral("own"));
    QDir().mkpath(folder);
    TTable t;
    t.SetDatabaseName(folder);
    t.SetTableName(QStringLiteral("fruit"));
    t.FieldDefs().Add(QStringLiteral("NAME"), ftString, 10);
    t.FieldDefs().Add(QStringLiteral("QTY"), ftInteger);
    t.CreateTable();
    t.Open();
    const struct {
        const char* name;
        int qty;
    } rows[] = {{"pear", 3}, {"Apple", 5}, {nullptr, 7}, {"banana", 1}, {"apple", 2}, {"Fig", 4}};
    for (const auto& r : rows) {
        t.Append();
        if (r.name) t.FieldByName(QStringLiteral("NAME"))->SetAsString(QString::fromLatin1(r.name));
        t.FieldByName(QStringLiteral("QTY"))->SetAsInteger(r.qty);
        t.Post();
    }
    t.Close();
    t.Open();
    auto names = [&t] {
        QStringList out;
        for (t.First(); !t.Eof(); t.Next())
            out << t.FieldByName(QStringLiteral("NAME"))->AsString() + QLatin1Char('/') +
                       t.FieldByName(QStringLiteral("QTY"))->AsString();
        return out;
    };
    t.SetIndexFieldNames(QStringLiteral("NAME"));
    EXPECT_EQ(names(), Split("/7 Apple/5 apple/2 banana/1 Fig/4 pear/3"));
    t.SetIndexFieldNames(QStringLiteral("NAME;QTY"));
    EXPECT_EQ(names(), Split("/7 apple/2 Apple/5 banana/1 Fig/4 pear/3"));

    // A record being edited is posted before the rows move.
    t.Last();
    t.Edit();
    t.FieldByName(QStringLiteral("NAME"))->SetAsString(QStringLiteral("Cherry"));
    t.SetIndexFieldNames(QStringLiteral("NAME"));
    EXPECT_EQ(t.State(), dsBrowse);
    EXPECT_EQ(t.FieldByName(QStringLiteral("NAME"))->AsString(), QStringLiteral("Cherry"));
    EXPECT_EQ(names(), Split("/7 Apple/5 apple/2 banana/1 Cherry/3 Fig/4"));
}
