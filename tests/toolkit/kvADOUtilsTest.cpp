#include "kvADOUtils.h"

#include "ADODB.h"
#include "DeskTable.h"
#include "MachineRegistry.h"
#include "OdbcApi.h"
#include "SarnError.h"
#include "TestEnv.h"
#include "kvODBCUtils.h"

#include <QDir>
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

static void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// The drivers of a typical desktop installation, in the driver manager's order.
const QStringList kDrivers = {
    QStringLiteral("SQL Server"),
    QStringLiteral("Microsoft Access Driver (*.mdb)"),
    QStringLiteral("Microsoft dBase Driver (*.dbf)"),
    QStringLiteral("Microsoft Excel Driver (*.xls)"),
    QStringLiteral("Microsoft Paradox Driver (*.db )"),
    QStringLiteral("Microsoft Text Driver (*.txt; *.csv)"),
    QStringLiteral("Microsoft Visual FoxPro Driver"),
    QStringLiteral("InterBase Driver"),
    QStringLiteral("InterBase 6 ODBC Driver"),
    QStringLiteral("Microsoft XML Driver"),
};

void RegisterJet()
{
    machreg::Clear();
    const QString base = QStringLiteral("Software\\Microsoft\\Jet\\");
    machreg::Register(base + QStringLiteral("3.5\\Engines"), QString(), QString());
    for (const char* f : {"dBase III", "dBase IV", "dBase 5.0", "Paradox 3.X", "Paradox 4.X", "Paradox 7.X",
                          "Paradox 5.X", "Excel 3.0", "Excel 8.0", "Excel 5.0", "Text", "HTML Import",
                          "Lotus WK1", "Lotus WJ2"})
        machreg::Register(base + QStringLiteral("4.0\\ISAM Formats\\") + QString::fromLatin1(f),
                          QStringLiteral("Engine"), QStringLiteral("x"));
}

class ADOUtils : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterJet();
        SetODBCDriverListForTests([] { return kDrivers; });
    }
    void TearDown() override
    {
        SetODBCDriverListForTests({});
        machreg::Clear();
    }
};

// A data-link file as the system's editor writes it: UTF-16 LE with a BOM.
void WriteUdl(const QString& fileName, const QString& conStr)
{
    const QString text = QStringLiteral("[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n") +
                         conStr + QStringLiteral("\r\n");
    QByteArray bytes("\xFF\xFE", 2);
    for (QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    testenv::WriteFile(fileName, bytes);
}

}  // namespace

TEST(ConStrKeys, ValuesAreFoundAtItemStartsWithoutRegardToCase)
{
    struct Case {
        const char* conStr;
        const char* key;
        const char* value;
    } cases[] = {
        {"DSN=x;UID=u;", "DSN=", "x"},
        {"dsn=x;uid=u;", "DSN=", "x"},
        {"DSN=x", "DSN=", "x"},  // a last value without ";" runs to the end
        {"DSN=x;", "dsn=", "x"},
        {"FILEDSN=f;", "DSN=", ""},
        {"Provider=Microsoft.Jet.OLEDB.4.0;Jet OLEDB:Database Password=dbpw;", "PASSWORD=", ""},
        {"Provider=X;Jet OLEDB:Database Password=dbpw;Password=pw;", "PASSWORD=", "pw"},
        {"Provider=X; Password=pw ;", "PASSWORD=", "pw "},
        {"Provider=X;DATABASE=C:\\h\\p.htm;\"", "DATABASE=", "C:\\h\\p.htm"},
        {"Provider=X;Extended Properties=\"DSN=dd;UID=u\"", "DSN=", "dd"},
        {"Provider=X;Extended Properties=\"DSN=dd;UID=u\"", "UID=", "u"},
        {"DriverID=790;", "DriverId=", "790"},
        {"UID=;PWD=p;", "UID=", ""},
        {"", "DSN=", ""},
    };
    for (const Case& c : cases) {
        const QString s = QString::fromLatin1(c.conStr);
        EXPECT_EQ(GetConStrValue(s, QString::fromLatin1(c.key)), QString::fromLatin1(c.value)) << c.conStr;
        EXPECT_EQ(GetConStrParam(s, QString::fromLatin1(c.key).toUpper()), QString::fromLatin1(c.value))
            << c.conStr;
    }
    // A value of any length is read whole.
    const QString longValue(400, QLatin1Char('p'));
    EXPECT_EQ(GetConStrParam(QStringLiteral("PWD=") + longValue, QStringLiteral("PWD=")), longValue);
}

TEST(ConStrKeys, UserAndPasswordAreReadFromEveryKind)
{
    struct Case {
        const char* conStr;
        const char* user;
        const char* password;
    } cases[] = {
        {"Provider=SQLOLEDB.1;User ID=sa;Password=secret;Initial Catalog=db", "sa", "secret"},
        {"DSN=pg;UID=bob;PWD=pw", "bob", "pw"},
        {"Driver={PostgreSQL Unicode};Server=h;uid=bob;pwd=pw;", "bob", "pw"},
        {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=a.mdb;Jet OLEDB:Database Password=db;", "", ""},
        {"Provider=Microsoft.Jet.OLEDB.4.0;User ID=Admin;Jet OLEDB:Database Password=db;Password=pw;", "Admin",
         "pw"},
        {"Provider=MSDASQL;Extended Properties=\"DSN=x;UID=u;PWD=p\"", "u", "p"},
        // Brace-quoted values: ";" and "=" inside belong to them, "}}" is "}".
        {"DSN=x;UID={a;b};PWD={p;q}}x={y};Port=5", "a;b", "p;q}x={y"},
        {"DSN=x;PWD={}};UID=u", "u", "}"},
    };
    for (const Case& c : cases) {
        const QString s = QString::fromLatin1(c.conStr);
        EXPECT_EQ(ExtractUserID(s), QString::fromLatin1(c.user)) << c.conStr;
        EXPECT_EQ(GetConStrUserID(s), QString::fromLatin1(c.user)) << c.conStr;
        EXPECT_EQ(ExtractPassword(s), QString::fromLatin1(c.password)) << c.conStr;
        EXPECT_EQ(GetConStrPassword(s), QString::fromLatin1(c.password)) << c.conStr;
    }
}

TEST(ConStrKeys, UserAndPasswordArePutIntoStrings)
{
    struct Case {
        const char* conStr;
        const char* user;
        const char* password;
        bool setPassword;
        bool setUser;
        const char* expected;
    } cases[] = {
        {"Provider=X;User ID=a;Password=b;", "u", "p", true, true, "Provider=X;User ID=u;Password=p;"},
        {"DSN=x", "u", "p", false, true, "DSN=x;UID=u;"},
        {"DSN=x", "u", "p", true, true, "DSN=x;UID=u;PWD=p;"},
        {"DSN=x;UID=a;PWD=b", "u", "p", true, true, "DSN=x;UID=u;PWD=p;"},
        {"dsn=x;uid=a;pwd=b;", "u", "p", true, false, "dsn=x;uid=a;pwd=p;"},
        {"Provider=X;User ID=a;Password=b;", "", "p", true, true, "Provider=X;User ID=;Password=p;"},
        {"Provider=X;User ID=a;", "u", "", true, true, "Provider=X;User ID=u;"},
        // A final double quote stays last, with one ";" before the new item.
        {"Provider=Microsoft.Jet.OLEDB.4.0;HTML Import;DATABASE=p.htm;\"", "u", "", false, true,
         "Provider=Microsoft.Jet.OLEDB.4.0;HTML Import;DATABASE=p.htm;UID=u;\""},
        {"Provider=MSDASQL;Extended Properties=\"DSN=x\"", "u", "", false, true,
         "Provider=MSDASQL;Extended Properties=\"DSN=x;UID=u;\""},
        // The Jet database password is not the user's password.
        {"Provider=J;Data Source=a.mdb;Jet OLEDB:Database Password=db;", "u", "p", true, true,
         "Provider=J;Data Source=a.mdb;Jet OLEDB:Database Password=db;USER ID=u;PASSWORD=p;"},
        {"Provider=J;Password=old;Jet OLEDB:Database Password=db;", "", "new", true, false,
         "Provider=J;Password=new;Jet OLEDB:Database Password=db;"},
        {"Provider=J;Jet OLEDB:Database Password=db;Password=old;", "", "new", true, false,
         "Provider=J;Jet OLEDB:Database Password=db;Password=new;"},
        {"", "u", "p", true, true, ""},
        {"DSN=x;", "", "", true, true, "DSN=x;"},
        // Values that would end or split the item are brace-quoted.
        {"DSN=x", "a;b", "p;q}", true, true, "DSN=x;UID={a;b};PWD={p;q}}};"},
        {"DSN=x;UID=a;PWD={old;pw};Port=5", "u", "x=y{", true, true, "DSN=x;UID=u;PWD={x=y{};Port=5;"},
        {"Provider=X;Password={a}}b};Data Source=d", "", "new", true, false, "Provider=X;Password=new;Data Source=d;"},
    };
    for (const Case& c : cases) {
        const QString out = SetConStrUserPassword(QString::fromLatin1(c.conStr), QString::fromLatin1(c.user),
                                                  QString::fromLatin1(c.password), c.setPassword, c.setUser);
        EXPECT_EQ(out, QString::fromLatin1(c.expected)) << c.conStr;
        // What was put in reads back as it was given.
        if (*c.conStr && c.setPassword && *c.password) { EXPECT_EQ(ExtractPassword(out), QString::fromLatin1(c.password)) << c.conStr; }
        if (*c.conStr && c.setUser && *c.user) { EXPECT_EQ(ExtractUserID(out), QString::fromLatin1(c.user)) << c.conStr; }
    }
}

TEST_F(ADOUtils, DriverOfAConnectionString)
{
    struct Case {
        const char* conStr;
        const char* driver;
    } cases[] = {
        {"Driver={SQLite3};Database=a.db;", "SQLite3"},
        {"driver={PostgreSQL Unicode};Server=h;", "PostgreSQL Unicode"},
        {"Database=a.db;Driver={SQLite3}", "SQLite3"},
        {"DriverID=790;DBQ=a.xls;", "Microsoft Excel Driver (*.xls)"},
        {"DriverId=533;", "Microsoft dBase Driver (*.dbf)"},
        {"DriverId=277;", "Microsoft dBase Driver (*.dbf)"},
        {"DriverId=26;", "Microsoft Paradox Driver (*.db )"},
        {"DriverId=538;", "Microsoft Paradox Driver (*.db )"},
        {"DriverId=281;", "Microsoft Access Driver (*.mdb)"},
        {"DriverId=1;", ""},
        {"Provider=Microsoft.Jet.OLEDB.4.0;Paradox 7.X;DATABASE=/d;", "Paradox 7.X"},
        {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/d;Extended Properties=dBase IV;Mode=Read;", "dBase IV"},
        // After "=" the name must be followed by a ";" that does not end the text.
        {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/d;Extended Properties=dBase IV;", ""},
        {"Provider=Microsoft.Jet.OLEDB.4.0;HTML Import;DATABASE=p.htm;\"", "HTML Import"},
        {"Provider=SQLOLEDB;Data Source=Text;", ""},  // not a Jet string
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetConStrDriver(QString::fromLatin1(c.conStr)), QString::fromLatin1(c.driver)) << c.conStr;
    EXPECT_EQ(GetConStrDriverDescription(QStringLiteral("Driver={SQLite3};Database=a.db")),
              QStringLiteral("SQLite3"));
}

TEST_F(ADOUtils, JetVersionAndISAMNames)
{
    EXPECT_EQ(GetJetVersion(), QStringLiteral("4.0"));
    QStringList formats{QStringLiteral("kept")};
    GetJetISAMFormats(formats);
    EXPECT_EQ(formats.size(), 15);
    EXPECT_EQ(formats.first(), QStringLiteral("kept"));
    struct Case {
        const char* keyword;
        const char* name;
    } cases[] = {
        {"Paradox", "Paradox 7.X"}, {"Excel", "Excel 8.0"},        {"excel 5.0", "Excel 5.0"},
        {"Text", "Text"},           {"dBase", "dBase IV"},         {"Lotus", "Lotus WK1"},
        {"html import", "HTML Import"}, {"Exc", ""},              {"Oracle", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetJetISAMName(QString::fromLatin1(c.keyword)), QString::fromLatin1(c.name)) << c.keyword;

    machreg::Clear();
    EXPECT_EQ(GetJetVersion(), QString());
    EXPECT_EQ(GetJetISAMName(QStringLiteral("Paradox")), QString());
}

TEST_F(ADOUtils, DriverSearchByKeywordsTakesTheFirstMatch)
{
    EXPECT_EQ(FindODBCDriverByKeywords({QStringLiteral("access"), QStringLiteral("mdb")}),
              QStringLiteral("Microsoft Access Driver (*.mdb)"));
    EXPECT_EQ(FindODBCDriverByKeywords({QStringLiteral("interbase")}), QStringLiteral("InterBase Driver"));
    EXPECT_EQ(FindODBCDriverByKeywords({QStringLiteral("access"), QStringLiteral("xls")}), QString());
}

TEST_F(ADOUtils, ConnectionStringForEveryExtension)
{
    const QString jet = QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;");
    struct Case {
        const char* file;
        const char* driverIn;
        const char* driverOut;
        QString conStr;
    };
    const std::vector<Case> cases = {
        {"C:\\d\\x.gdb", "", "InterBase Driver",
         "Driver={InterBase Driver};Server=localhost;Database=localhost:C:\\d\\x.gdb;"},
        {"\\\\srv\\data\\db\\x.gdb", "", "InterBase Driver",
         "Driver={InterBase Driver};Server=srv;Database=srv:data:\\db\\x.gdb;"},
        {"/srv/db/x.ib", "", "InterBase Driver",
         "Driver={InterBase Driver};Server=localhost;Database=localhost:/srv/db/x.ib;"},
        {"/d/t.dbf", "ISAM", "dBase IV", jet + "dBase IV;DATABASE=/d;"},
        {"/d/T.DBF", "ISAM", "dBase IV", jet + "dBase IV;DATABASE=/d;"},
        {"/d/t.db", "ISAM", "Paradox 7.X", jet + "Paradox 7.X;DATABASE=/d;"},
        {"/d/t.txt", "ISAM", "Text", jet + "Text;DATABASE=/d;Extensions=asc,csv,tab,txt;"},
        {"/d/t.csv", "ISAM", "Text", jet + "Text;DATABASE=/d;Extensions=asc,csv,tab,txt;"},
        {"/d/t.asc", "ISAM", "Text", jet + "Text;DATABASE=/d;Extensions=asc,csv,tab,txt;"},
        {"C:\\d\\t.tab", "ISAM", "Text", jet + "Text;DATABASE=C:\\d;Extensions=asc,csv,tab,txt;"},
        {"/d/t.dbf", "", "Microsoft dBase Driver (*.dbf)",
         "Driver={Microsoft dBase Driver (*.dbf)};DriverId=277;DefaultDir=/d;"},
        {"/d/t.db", "", "Microsoft Paradox Driver (*.db )",
         "Driver={Microsoft Paradox Driver (*.db )};DriverId=26;DefaultDir=/d;"},
        {"/d/t.csv", "", "Microsoft Text Driver (*.txt; *.csv)",
         "Driver={Microsoft Text Driver (*.txt; *.csv)};DefaultDir=/d;"},
        {"/d/t.xml", "ISAM", "Microsoft XML Driver", "Driver={Microsoft XML Driver};DefaultDir=/d;"},
        {"C:\\d\\b.xls", "ISAM", "Excel 8.0", jet + "Excel 8.0;DATABASE=C:\\d\\b.xls;"},
        {"C:\\d\\b.xls", "", "Microsoft Excel Driver (*.xls)",
         "Driver={Microsoft Excel Driver (*.xls)};DriverId=790;DBQ=C:\\d\\b.xls;DefaultDir=C:\\d\\;"},
        {"/d/f.dbc", "ISAM", "Microsoft Visual FoxPro Driver",
         "Driver={Microsoft Visual FoxPro Driver};SourceType=DBC;SourceDB=/d/f.dbc;"},
        {"/d/a.mdb", "ISAM", "Microsoft Access Driver (*.mdb)",
         "Driver={Microsoft Access Driver (*.mdb)};DBQ=/d/a.mdb;"},
        {"/d/p.htm", "ISAM", "HTML Import", jet + "HTML Import;DATABASE=/d/p.htm;\""},
        {"/d/p.HTML", "", "HTML Import", jet + "HTML Import;DATABASE=/d/p.HTML;\""},
        {"/d/r.doc", "kept", "kept", ""},
        {"/d/noext", "kept", "kept", ""},
        {"/d.x/noext", "kept", "kept", ""},
    };
    for (const Case& c : cases) {
        QString driver = QString::fromLatin1(c.driverIn);
        QString user = QStringLiteral("u0");
        QString password = QStringLiteral("p0");
        QString conStr = QStringLiteral("stale");
        FileNameToConString(QString::fromLatin1(c.file), driver, user, conStr, password);
        EXPECT_EQ(conStr, c.conStr) << c.file << " " << c.driverIn;
        EXPECT_EQ(driver, QString::fromLatin1(c.driverOut)) << c.file << " " << c.driverIn;
        EXPECT_EQ(user, QStringLiteral("u0"));
        EXPECT_EQ(password, QStringLiteral("p0"));
    }
}

TEST_F(ADOUtils, FallbackDriversWhenNoneIsInstalled)
{
    SetODBCDriverListForTests([] { return QStringList{QStringLiteral("SQLite3")}; });
    machreg::Clear();
    struct Case {
        const char* file;
        const char* driverIn;
        const char* driverOut;
        const char* conStr;
    } cases[] = {
        {"/d/x.gdb", "", "InterBase/Firebird (embedded)",
         "Driver={InterBase/Firebird (embedded)};Server=localhost;Database=localhost:/d/x.gdb;"},
        {"/d/x.FDB", "", "InterBase/Firebird (embedded)",
         "Driver={InterBase/Firebird (embedded)};Server=localhost;Database=localhost:/d/x.FDB;"},
        {"//srv/d/x.ib", "", "InterBase/Firebird (embedded)",
         "Driver={InterBase/Firebird (embedded)};Server=srv;Database=srv:/d/x.ib;"},
        {"/d/t.dbf", "", "Microsoft dBase Driver (*.dbf)",
         "Driver={Microsoft dBase Driver (*.dbf)};DriverId=277;DefaultDir=/d;"},
        {"/d/t.dbf", "ISAM", "", ""},  // no Jet format installed
        {"/d/t.txt", "", "Microsoft Text Driver (*.txt; *.csv)",
         "Driver={Microsoft Text Driver (*.txt; *.csv)};DefaultDir=/d;"},
        {"/d/t.xml", "", "", ""},
        {"/d/b.xls", "ISAM", "", ""},
        {"/d/b.xls", "", "Microsoft Excel Driver (*.xls)",
         "Driver={Microsoft Excel Driver (*.xls)};DriverId=790;DBQ=/d/b.xls;DefaultDir=/d/;"},
        {"/d/f.dbc", "", "Microsoft Visual FoxPro Driver",
         "Driver={Microsoft Visual FoxPro Driver};SourceType=DBC;SourceDB=/d/f.dbc;"},
        {"/d/a.mdb", "", "Microsoft Access Driver (*.mdb)", "Driver={Microsoft Access Driver (*.mdb)};DBQ=/d/a.mdb;"},
        {"/d/p.html", "", "HTML Import", "Provider=Microsoft.Jet.OLEDB.;HTML Import;DATABASE=/d/p.html;\""},
    };
    for (const Case& c : cases) {
        QString driver = QString::fromLatin1(c.driverIn), user, conStr, password;
        FileNameToConString(QString::fromLatin1(c.file), driver, user, conStr, password);
        EXPECT_EQ(conStr, QString::fromLatin1(c.conStr)) << c.file;
        EXPECT_EQ(driver, QString::fromLatin1(c.driverOut)) << c.file;
    }
    // A text driver found by " text" alone.
    SetODBCDriverListForTests([] { return QStringList{QStringLiteral("Some Text Reader")}; });
    QString driver, user, conStr, password;
    FileNameToConString(QStringLiteral("/d/t.tab"), driver, user, conStr, password);
    EXPECT_EQ(driver, QStringLiteral("Some Text Reader"));
}

TEST_F(ADOUtils, DataLinkFileIsResolved)
{
    QTemporaryDir dir;
    const QString udl = dir.filePath(QStringLiteral("pg.udl"));
    WriteUdl(udl, QStringLiteral("Provider=MSDASQL.1;Password=pw;Persist Security Info=True;User ID=bob;"
                                 "Extended Properties=\"Driver={PostgreSQL Unicode};Server=h;Database=d\""));

    const QString ref = QStringLiteral("File Name=") + udl + QLatin1Char(';');
    const QString expected = QStringLiteral(
        "Provider=MSDASQL.1;Password=pw;Persist Security Info=True;User ID=bob;"
        "Extended Properties=\"Driver={PostgreSQL Unicode};Server=h;Database=d\"");
    EXPECT_EQ(ResolveUDLConStr(ref), expected);
    EXPECT_EQ(ResolveUDLConStr(QStringLiteral("file name=\"") + udl + QStringLiteral("\"")), expected);
    EXPECT_EQ(ResolveUDLConStr(QStringLiteral("DSN=x;")), QStringLiteral("DSN=x;"));
    EXPECT_EQ(GetConStrUserID(ref), QStringLiteral("bob"));
    EXPECT_EQ(GetConStrPassword(ref), QStringLiteral("pw"));
    EXPECT_EQ(GetConStrDriver(ref), QStringLiteral("PostgreSQL Unicode"));

    QString driver, user, conStr, password;
    FileNameToConString(udl, driver, user, conStr, password);
    EXPECT_EQ(conStr, expected);
    EXPECT_EQ(driver, QStringLiteral("PostgreSQL Unicode"));
    EXPECT_EQ(user, QStringLiteral("bob"));
    EXPECT_EQ(password, QStringLiteral("pw"));

    // Values given on entry are kept.
    user = QStringLiteral("ann");
    password = QStringLiteral("given");
    FileNameToConString(udl, driver, user, conStr, password);
    EXPECT_EQ(user, QStringLiteral("ann"));
    EXPECT_EQ(password, QStringLiteral("given"));
}

TEST_F(ADOUtils, UnreadableDataLinkFileIsAClearError)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("gone.udl"));
    try {
        ResolveUDLConStr(QStringLiteral("File Name=") + missing + QLatin1Char(';'));
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.Message().contains(missing)) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Cannot read the data link file"))) << e.Message().toStdString();
    }
    QString driver, user, conStr = QStringLiteral("before"), password;
    EXPECT_THROW(FileNameToConString(missing, driver, user, conStr, password), EDatabaseError);
    EXPECT_TRUE(conStr.isEmpty());
    EXPECT_TRUE(user.isEmpty());

    const QString damaged = dir.filePath(QStringLiteral("bad.udl"));
    testenv::WriteFile(damaged, QByteArray("not a data link"));
    EXPECT_THROW(GetConStrUserID(QStringLiteral("File Name=") + damaged), EDatabaseError);
}

TEST(ADOTables, TableExistsAndUniqueNamesOnASQLiteConnection)
{
    AllocODBCEnv();
    QTemporaryDir dir;
    TADOConnection con;
    con.SetLoginPrompt(false);
    con.SetConnectionString(QStringLiteral("Driver={SQLite3};Database=") + dir.filePath(QStringLiteral("t.db")) +
                            QLatin1Char(';'));
    con.Open();
    con.Execute(QStringLiteral("CREATE TABLE Orders (id INTEGER)"));
    EXPECT_TRUE(ADOTableExists(con, QStringLiteral("orders")));
    EXPECT_TRUE(ADOTableExists(con, QStringLiteral("ORDERS")));
    EXPECT_FALSE(ADOTableExists(con, QStringLiteral("Order")));
    con.Close();
}

// The string built for an Access file reaches the mdbtools driver that the
// set-up registers under the Access driver's name: a missing file is the
// driver's complaint, not the driver manager's "can't open lib".
TEST(AccessFiles, StringForAnMdbFileReachesTheMdbToolsDriver)
{
    AllocODBCEnv();
    ASSERT_TRUE(ODBCEnvAllocated());
    QTemporaryDir dir;
    const QString mdb = dir.filePath(QStringLiteral("missing.mdb"));
    QString driver, user, conStr, password;
    FileNameToConString(mdb, driver, user, conStr, password);
    ASSERT_EQ(driver, QStringLiteral("Microsoft Access Driver (*.mdb)"))
        << "run scripts/register-drivers.sh to register the mdbtools driver";
    EXPECT_EQ(conStr, QStringLiteral("Driver={Microsoft Access Driver (*.mdb)};DBQ=") + mdb + QLatin1Char(';'));

    const odbcapi::TOdbcApi& api = odbcapi::Api();
    SQLHDBC dbc = SQL_NULL_HDBC;
    ASSERT_TRUE(SQL_SUCCEEDED(api.SQLAllocHandle(SQL_HANDLE_DBC, odbcapi::Environment(), &dbc)));
    QByteArray in = conStr.toUtf8();
    SQLCHAR out[1024];
    SQLSMALLINT outLen = 0;
    // mdbtools tells its reason on the standard error, not as a diagnostic record.
    const QString errFile = dir.filePath(QStringLiteral("stderr.txt"));
    fflush(stderr);
    const int savedErr = dup(2);
    const int errFd = ::open(errFile.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(errFd, 2);
    const SQLRETURN rc = api.SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS, out,
                                              sizeof out, &outLen, SQL_DRIVER_NOPROMPT);
    fflush(stderr);
    dup2(savedErr, 2);
    ::close(savedErr);
    ::close(errFd);
    const QString diag = odbcapi::DiagnosticText(SQL_HANDLE_DBC, dbc) + QString::fromLocal8Bit(testenv::ReadFile(errFile));
    if (SQL_SUCCEEDED(rc)) api.SQLDisconnect(dbc);
    api.SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    EXPECT_FALSE(SQL_SUCCEEDED(rc)) << "a missing Access file opened";
    EXPECT_FALSE(diag.contains(QStringLiteral("Can't open lib"))) << diag.toStdString();
    EXPECT_FALSE(diag.contains(QStringLiteral("Data source name not found"))) << diag.toStdString();
    EXPECT_TRUE(diag.contains(QStringLiteral("Unable to locate database"))) << diag.toStdString();
}

// The same through the ADO facade.
TEST(AccessFiles, ADOConnectionToAMissingMdbFileFailsInTheDriver)
{
    AllocODBCEnv();
    QTemporaryDir dir;
    QString driver, user, conStr, password;
    FileNameToConString(dir.filePath(QStringLiteral("missing.mdb")), driver, user, conStr, password);
    TADOConnection con;
    con.SetLoginPrompt(false);
    con.SetConnectionString(conStr);
    try {
        con.Open();
        FAIL() << "a missing Access file opened";
    } catch (const EDatabaseError& e) {
        const QString msg = e.Message();
        EXPECT_FALSE(msg.contains(QStringLiteral("Can't open lib"))) << msg.toStdString();
        EXPECT_FALSE(msg.contains(QStringLiteral("Data source name not found"))) << msg.toStdString();
    }
}

// The Jet string built for a dBase file, with the formats the desktop-table
// engine registers, opens that file's folder through the ADO facade.
TEST(JetStrings, DBaseStringOpensTheFolderThroughTheDesktopEngine)
{
    machreg::Clear();
    desktable::RegisterFormats();
    QTemporaryDir dir;
    const QString dbf = QDir(dir.path()).filePath(QStringLiteral("orders.dbf"));
    QString driver = QStringLiteral("ISAM"), user, conStr, password;
    FileNameToConString(dbf, driver, user, conStr, password);
    EXPECT_FALSE(driver.isEmpty());
    EXPECT_EQ(conStr, QStringLiteral("Provider=Microsoft.Jet.OLEDB.") + GetJetVersion() + QLatin1Char(';') + driver +
                          QStringLiteral(";DATABASE=") + dir.path() + QLatin1Char(';'));
    EXPECT_EQ(GetConStrDriver(conStr), driver);

    TADOConnection con;
    con.SetLoginPrompt(false);
    con.SetConnectionString(conStr);
    con.Open();
    con.Execute(QStringLiteral("CREATE TABLE orders (id INTEGER)"));
    EXPECT_TRUE(ADOTableExists(con, QStringLiteral("ORDERS")));
    con.Close();
    EXPECT_TRUE(QFileInfo::exists(dbf) || QFileInfo::exists(QDir(dir.path()).filePath(QStringLiteral("ORDERS.DBF"))));
    machreg::Clear();
}
