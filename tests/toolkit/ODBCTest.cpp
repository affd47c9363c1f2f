// The driver-manager binding and its lists. Tests that point the driver
// manager at fixture files, or at a stub library, run in a child process of
// this test program: unixODBC remembers the configuration files it has read,
// and a library is bound once per process.
#include "ODBC.h"
#include "OdbcApi.h"
#include "TestEnv.h"
#include "kvODBCUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Environment variable that marks a child process; its value names the role, so each child test
// runs its body only when started for that role.
const char* const kChildVar = "SARN_ODBC_TEST_CHILD";

// The comparison is exact. A child started for one role skips the child tests of every other role,
// even if a filter happened to match them.
bool InChild(const char* role)
{
    return qgetenv(kChildVar) == role;
}

// Runs the tests matching `filter` of this program in a child process with
// the extra environment; fails the calling test with the child's output when
// the child's test fails.
void RunChild(const QString& filter, const QString& role, const QStringList& env)
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QString::fromLatin1(kChildVar), role);
    // Each entry is cut at its first '=': the name comes before it and the value is everything
    // after. For example, "ODBCINI=/d/a=b" gives the name ODBCINI and the value "/d/a=b".
    for (const QString& kv : env) e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
    p.setProcessEnvironment(e);
    // Merging stdout and stderr lets readAll return everything the child printed, so a failure
    // message shows gtest's report and any driver-manager output together.
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The child halves are disabled in ordinary runs and run only here.
    p.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_filter=") + filter, QStringLiteral("--gtest_also_run_disabled_tests")});
    // Waits up to 120 seconds. A timeout ends the calling test before the output is read or
    // checked.
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString out = QString::fromLocal8Bit(p.readAll());
    EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
    // A filter that matches no test still exits with 0 but prints no "1 test" pass line. This
    // check makes sure exactly the intended child test ran.
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
    // A child whose role does not match its InChild check skips and still exits with 0. Rejecting
    // SKIPPED catches a role passed here that differs from the one the child test expects.
    EXPECT_FALSE(out.contains(QStringLiteral("SKIPPED"))) << out.toStdString();
}

QString FixtureDir()
{
    // Fixture files live in the source tree, not the build tree. The directory serves as
    // ODBCSYSINI and holds the user file named by ODBCINI.
    return testenv::SourceDir() + QStringLiteral("/fixtures/odbc");
}

}  // namespace

TEST(FindODBCDriver, KeywordRules)
{
    struct Case {
        QStringList drivers;
        QString keyword;
        QString expected;
    };
    // Each case gives the driver list in the driver manager's order, a keyword and the single
    // expected answer. An empty answer means no entry qualifies.
    const Case cases[] = {
        // Both qualify (the keyword followed by a blank); the later in order wins.
        {{"InterBase Driver", "InterBase 6 ODBC Driver", "SQLite3"}, "Interbase", "InterBase Driver"},
        {{"InterBase 6 ODBC Driver", "InterBase Driver"}, "Interbase", "InterBase Driver"},
        {{"InterBase 6 ODBC Driver", "SQLite3"}, "Interbase", "InterBase 6 ODBC Driver"},
        // Only the start of a longer word: nothing.
        {{"InterBase6", "SQLite3"}, "Interbase", ""},
        // An entry equal to the keyword (any case) is the answer at once.
        {{"InterBase Driver", "interbase", "InterBase 6 ODBC Driver"}, "INTERBASE", "interbase"},
        // The blank must follow the first occurrence.
        {{"XInterbaseY Interbase Z"}, "Interbase", ""},
        {{"My Interbase Z"}, "interbase", "My Interbase Z"},
        {{"SQLite3"}, "", ""},
        {{}, "Interbase", ""},
    };
    // Each failure message carries the keyword and the list joined by '|', so a failing case can
    // be told apart among the others.
    for (const Case& c : cases)
        EXPECT_EQ(FindODBCDriverIn(c.drivers, c.keyword), c.expected) << c.keyword.toStdString() << " in "
                                                                     << c.drivers.join(QLatin1Char('|')).toStdString();
}

TEST(ODBC, TheRealDriverListIncludesTheSQLite3Driver)
{
    // Needs the machine's real unixODBC configuration with an SQLite3 driver installed. The checks
    // below are meaningful only once the environment handle exists.
    AllocODBCEnv();
    ASSERT_TRUE(ODBCEnvAllocated());
    const QStringList drivers = GetODBCDrivers();
    EXPECT_TRUE(drivers.contains(QStringLiteral("SQLite3"))) << drivers.join(QLatin1Char('|')).toStdString();
    // A lowercase keyword equal to the entry apart from case returns the entry as listed.
    EXPECT_EQ(FindODBCDriver(QStringLiteral("sqlite3")), QStringLiteral("SQLite3"));
    QStringList appended{QStringLiteral("kept")};
    // This overload appends to the given list rather than replacing it. The existing first entry
    // stays, and the size grows by exactly the number of drivers.
    GetODBCDrivers(appended);
    EXPECT_EQ(appended.first(), QStringLiteral("kept"));
    EXPECT_EQ(appended.size(), drivers.size() + 1);
}

TEST(ODBC, LoadRecordsTheDriverManagersVersion)
{
    AllocODBCEnv();
    const QString fileVersion = ODBCFileVersion();
    const QStringList parts = fileVersion.split(QLatin1Char('.'));
    ASSERT_EQ(parts.size(), 4) << fileVersion.toStdString();
    // The version is the first two parts of the four-part file version, packed as major*256+minor.
    // For example, parts 2 and 3 give 515.
    EXPECT_EQ(ODBCVersion(), parts[0].toInt() * 256 + parts[1].toInt());
    EXPECT_FALSE(GetODBCVersionText().isEmpty());
}

TEST(ODBC, GetODBCProcNamesTheMissingEntry)
{
    LoadODBC();
    // GetODBCProc resolves a name to the same address the loaded API table holds for that entry.
    EXPECT_EQ(GetODBCProc(QStringLiteral("SQLDrivers")), reinterpret_cast<void*>(odbcapi::Api().SQLDrivers));
    try {
        GetODBCProc(QStringLiteral("SQLNoSuchEntry"));
        FAIL() << "no exception";
    } catch (const EODBCError& e) {
        // The message is the fixed text with the name, then "\r", then the loader's own error
        // text.
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Error Getting adress for SQLNoSuchEntry\r")))
            << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(QStringLiteral("undefined symbol"))) << e.Message().toStdString();
    }
}

// --- fixture lists, in a child process --------------------------------------

TEST(ODBCFixture, ListsComeFromTheFilesNamedByTheEnvironment)
{
    // HOME points at an empty temporary directory. This keeps the user's own ~/.odbc.ini out of
    // the lists; the directory lives until the child has finished.
    QTemporaryDir home;  // no ~/.odbc.ini of the machine's user is read
    // ODBCINSTINI is a file name taken relative to the ODBCSYSINI directory, while ODBCINI is a
    // full path to the user file.
    RunChild(QStringLiteral("ODBCFixtureChild.DISABLED_Lists"), QStringLiteral("lists"),
             {QStringLiteral("ODBCSYSINI=") + FixtureDir(),
              QStringLiteral("ODBCINSTINI=odbcinst.ini"),
              QStringLiteral("ODBCINI=") + FixtureDir() + QStringLiteral("/user-odbc.ini"),
              QStringLiteral("HOME=") + home.path()});
}

TEST(ODBCFixtureChild, DISABLED_Lists)
{
    if (!InChild("lists")) GTEST_SKIP() << "runs only as the child process of ODBCFixture.ListsComeFromTheFilesNamedByTheEnvironment";
    // Drivers come back in the order the fixture file lists them, which the keyword rule's
    // later-wins choice depends on.
    EXPECT_EQ(GetODBCDrivers(),
              (QStringList{"InterBase Driver", "InterBase 6 ODBC Driver", "InterBase6", "SQLite3"}));
    EXPECT_EQ(FindODBCDriver(QStringLiteral("Interbase")), QStringLiteral("InterBase Driver"));
    EXPECT_EQ(FindODBCDriver(QStringLiteral("interbase6")), QStringLiteral("InterBase6"));

    // The 40-character name neither ends the walk nor hides those after it.
    EXPECT_EQ(GetODBCDataSources(), (QStringList{"User Source", "First Source",
                                                 "Source_with_a_name_of_forty_characters__",
                                                 "After Long One", "After Long Two"}));
    struct Case {
        const char* dsn;
        const char* driver;
    };
    // Data source lookup ignores case. A name cut short of the full 40 characters matches nothing
    // and yields an empty driver.
    const Case cases[] = {
        {"First Source", "SQLite3"},
        {"Source_with_a_name_of_forty_characters__", "InterBase Driver"},
        {"SOURCE_WITH_A_NAME_OF_FORTY_CHARACTERS__", "InterBase Driver"},
        {"after long one", "InterBase 6 ODBC Driver"},
        {"After Long Two", "SQLite3"},
        {"User Source", "SQLite3"},
        {"Source_with_a_name_of_forty_charact", ""},
        {"No Such Source", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetDSNDriver(QString::fromLatin1(c.dsn)), QString::fromLatin1(c.driver)) << c.dsn;
}

// --- stub libraries, in a child process -------------------------------------

TEST(ODBCStub, ALibraryWithoutOneEntryFailsWithItsName)
{
    QTemporaryDir dir;
    int count = 0;
    const char* const* names = odbcapi::RequiredEntryNames(&count);
    QByteArray source;
    // The stub defines every required entry except SQLPrimaryKeys, each as a function returning
    // -1. Binding then fails on that one name only.
    for (int i = 0; i < count; ++i)
        if (QByteArray(names[i]) != "SQLPrimaryKeys") source += "int " + QByteArray(names[i]) + "(void) { return -1; }\n";
    testenv::WriteFile(dir.filePath(QStringLiteral("stub.c")), source);
    QString output;
    const QString lib = dir.filePath(QStringLiteral("libodbcstub.so"));
    // Needs a C compiler named cc on the path. On failure, its output becomes the assertion
    // message.
    ASSERT_EQ(testenv::RunCommand(QStringLiteral("cc -shared -fPIC -o '%1' '%2'").arg(lib, dir.filePath(QStringLiteral("stub.c"))),
                                  &output),
              0)
        << output.toStdString();
    // Each child binds a library once per process, so the stub and the missing file each need
    // their own child.
    RunChild(QStringLiteral("ODBCStubChild.DISABLED_MissingEntry"), QStringLiteral("stub"),
             {QStringLiteral("SARN_ODBC_LIBRARY=") + lib});
    RunChild(QStringLiteral("ODBCStubChild.DISABLED_MissingLibrary"), QStringLiteral("nolib"),
             {QStringLiteral("SARN_ODBC_LIBRARY=") + dir.filePath(QStringLiteral("nonexistent.so"))});
}

TEST(ODBCStubChild, DISABLED_MissingEntry)
{
    if (!InChild("stub")) GTEST_SKIP() << "runs only as the child process of ODBCStub.ALibraryWithoutOneEntryFailsWithItsName";
    QString error;
    // StartODBC reports failure through the error string rather than an exception.
    EXPECT_FALSE(StartODBC(&error));
    const QString lib = qEnvironmentVariable("SARN_ODBC_LIBRARY");
    EXPECT_EQ(error, QStringLiteral("Error Getting adress for SQLPrimaryKeys\r") + lib +
                         QStringLiteral(": undefined symbol: SQLPrimaryKeys"));
    // A failed bind leaves nothing half set up: neither the library nor the environment handle
    // counts as present.
    EXPECT_FALSE(ODBCLoaded());
    EXPECT_FALSE(ODBCEnvAllocated());
    // The lists report nothing rather than fail.
    EXPECT_TRUE(GetODBCDrivers().isEmpty());
    EXPECT_EQ(GetDSNDriver(QStringLiteral("x")), QString());
}

TEST(ODBCStubChild, DISABLED_MissingLibrary)
{
    if (!InChild("nolib")) GTEST_SKIP() << "runs only as the child process of ODBCStub.ALibraryWithoutOneEntryFailsWithItsName";
    const QString lib = qEnvironmentVariable("SARN_ODBC_LIBRARY");
    try {
        // Unlike StartODBC, LoadODBC throws EODBCError, carrying the loader's message as it is.
        LoadODBC();
        FAIL() << "no exception";
    } catch (const EODBCError& e) {
        EXPECT_EQ(e.Message(), lib + QStringLiteral(": cannot open shared object file: No such file or directory"));
    }
}

// --- a real connection --------------------------------------------------------

TEST(ODBC, ConnectsToThePostgreSQLServerAndReadsARowBack)
{
    SARN_REQUIRE_PG(connstr);
    AllocODBCEnv();
    const odbcapi::TOdbcApi& api = odbcapi::Api();
    SQLHDBC dbc = SQL_NULL_HDBC;
    // The connection handle comes from the environment that AllocODBCEnv set up. Without that call
    // there is no parent handle to allocate from.
    ASSERT_TRUE(SQL_SUCCEEDED(api.SQLAllocHandle(SQL_HANDLE_DBC, odbcapi::Environment(), &dbc)));
    QByteArray cs = connstr.toUtf8();
    SQLCHAR out[1024];
    SQLSMALLINT outLength = 0;
    // The null window and SQL_DRIVER_NOPROMPT make the driver connect from the string alone, never
    // asking for input. The completed connection string goes into out, up to its 1024 bytes.
    SQLRETURN rc = api.SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()), SQL_NTS, out,
                                        sizeof out, &outLength, SQL_DRIVER_NOPROMPT);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << odbcapi::DiagnosticText(SQL_HANDLE_DBC, dbc).toStdString();
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_TRUE(SQL_SUCCEEDED(api.SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
    QByteArray sql = "SELECT 42 AS answer, 'Sarnith' AS name";
    ASSERT_TRUE(SQL_SUCCEEDED(api.SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS)))
        << odbcapi::DiagnosticText(SQL_HANDLE_STMT, stmt).toStdString();
    ASSERT_TRUE(SQL_SUCCEEDED(api.SQLFetch(stmt)));
    SQLINTEGER answer = 0;
    SQLLEN ind = 0;
    // For a fixed-size C type such as SQL_C_SLONG, ODBC ignores the buffer length, so 0 is
    // accepted.
    ASSERT_TRUE(SQL_SUCCEEDED(api.SQLGetData(stmt, 1, SQL_C_SLONG, &answer, 0, &ind)));
    SQLCHAR name[32] = {};
    ASSERT_TRUE(SQL_SUCCEEDED(api.SQLGetData(stmt, 2, SQL_C_CHAR, name, sizeof name, &ind)));
    EXPECT_EQ(answer, 42);
    EXPECT_STREQ(reinterpret_cast<char*>(name), "Sarnith");
    // A second fetch reports no data, proving the query returned exactly one row.
    EXPECT_EQ(api.SQLFetch(stmt), SQL_NO_DATA);
    // The statement is freed, then the connection is disconnected and freed. ODBC refuses to free
    // a connection handle that is still connected.
    api.SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    api.SQLDisconnect(dbc);
    api.SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}
