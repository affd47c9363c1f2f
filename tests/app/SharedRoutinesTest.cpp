/*
 * Checks the helper routines in SharedRoutines against fixed expectations: month boundary dates
 * under a clock pinned by TodayIs, text shortening, writing and appending text files, password
 * scrambling and its inverse, mapping ODBC driver descriptions to database kinds, and picking
 * unused table names. Most tests are pure calls; the last opens a SQLite file through ODBC, so
 * AllocODBCEnv must run before the connection is opened.
 */
#include "SharedRoutines.h"

#include "ADODB.h"
#include "SarnError.h"
#include "TestEnv.h"
#include "kvODBCUtils.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

// Lets gtest print a QString in quotes in failure messages instead of as raw bytes.
static void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Sets the routines' clock for one test.
class TodayIs {
public:
    // Installs a provider that always returns d; the destructor installs an empty one, so the
    // fixed date lasts only while the object is in scope.
    explicit TodayIs(QDate d) { SetTodayProvider([d] { return d; }); }
    ~TodayIs() { SetTodayProvider({}); }
};

}  // namespace

TEST(MonthBoundaries, AroundTheTurnOfTheYearAndFebruary)
{
    // Kinds 0 to 3 give the first and last day of this month, then of the previous one; 7 and -1
    // fall back to the first day of this month.
    struct Case {
        QDate today;
        int kind;
        QDate expected;
    } cases[] = {
        {QDate(2005, 1, 15), 0, QDate(2005, 1, 1)},   {QDate(2005, 1, 15), 1, QDate(2005, 1, 31)},
        {QDate(2005, 1, 15), 2, QDate(2004, 12, 1)},  {QDate(2005, 1, 15), 3, QDate(2004, 12, 31)},
        {QDate(2005, 1, 15), 7, QDate(2005, 1, 1)},   {QDate(2005, 1, 15), -1, QDate(2005, 1, 1)},
        {QDate(2004, 3, 10), 3, QDate(2004, 2, 29)},  {QDate(2100, 3, 10), 3, QDate(2100, 2, 28)},
        {QDate(2000, 3, 31), 3, QDate(2000, 2, 29)},  {QDate(2004, 2, 1), 1, QDate(2004, 2, 29)},
        {QDate(2005, 4, 30), 1, QDate(2005, 4, 30)},  {QDate(2005, 5, 31), 3, QDate(2005, 4, 30)},
        {QDate(2005, 12, 31), 2, QDate(2005, 11, 1)},
    };
    for (const Case& c : cases) {
        // Declared inside the loop so each case has its own clock, released at the end of that
        // iteration.
        TodayIs clock(c.today);
        EXPECT_EQ(MonthBoundaryDate(c.kind), c.expected)
            << c.today.toString(Qt::ISODate).toStdString() << " kind " << c.kind;
    }
    // DaysInMonth takes the month first, then the year; 1900 is not a leap year but 2000 is.
    for (int m = 1; m <= 12; ++m) EXPECT_EQ(DaysInMonth(m, 2023), QDate(2023, m, 1).daysInMonth()) << m;
    EXPECT_EQ(DaysInMonth(2, 1900), 28);
    EXPECT_EQ(DaysInMonth(2, 2000), 29);
}

TEST(ShortenText, CutsToTheMaximumWithDots)
{
    // With a maximum of 10, a 12-character text keeps 7 characters plus three dots; a 10-character
    // text stays whole.
    EXPECT_EQ(ShortenText(QStringLiteral("abcdefghijkl"), 10), QStringLiteral("abcdefg..."));
    EXPECT_EQ(ShortenText(QStringLiteral("abcdefghij"), 10), QStringLiteral("abcdefghij"));
    EXPECT_EQ(ShortenText(QString(), 10), QString());
    // A maximum below three still yields the three dots, which is longer than the maximum.
    EXPECT_EQ(ShortenText(QStringLiteral("abcdef"), 2), QStringLiteral("..."));
}

TEST(SaveTextToFile, CreatesAndAppendsWithoutLosingAnyLine)
{
    QTemporaryDir dir;
    const QString f = dir.filePath(QStringLiteral("log.txt"));
    const QString named = QStringLiteral("Kelvane header\r\nline two\r\n");

    // The third argument chooses appending (true) or rewriting (false).
    SaveTextToFile(f, named, false);
    EXPECT_EQ(testenv::ReadFile(f), named.toUtf8());

    // Appending keeps every line of the text, whatever it names and however
    // long the file already is.
    testenv::WriteFile(f, QByteArray("0123456789A"));  // 11 bytes
    // Files of 11, 10 and 12 bytes are each appended to, so the appended text survives whatever
    // length the file already has.
    SaveTextToFile(f, named, true);
    EXPECT_EQ(testenv::ReadFile(f), QByteArray("0123456789A") + named.toUtf8());

    testenv::WriteFile(f, QByteArray("0123456789"));  // 10 bytes
    SaveTextToFile(f, named, true);
    EXPECT_EQ(testenv::ReadFile(f), QByteArray("0123456789") + named.toUtf8());

    testenv::WriteFile(f, QByteArray("0123456789AB"));
    SaveTextToFile(f, QStringLiteral("Kelvane"), true);
    EXPECT_EQ(testenv::ReadFile(f), QByteArray("0123456789ABKelvane"));

    // Rewriting empties the file first; text is written as UTF-8 bytes.
    SaveTextToFile(f, QStringLiteral("Grüße"), false);
    EXPECT_EQ(testenv::ReadFile(f), QStringLiteral("Grüße").toUtf8());

    // Appending to a file that does not exist throws ESarnError and creates nothing.
    EXPECT_THROW(SaveTextToFile(dir.filePath(QStringLiteral("missing.txt")), QStringLiteral("x"), true), ESarnError);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("missing.txt"))));
    // Rewriting in a directory that does not exist also throws.
    EXPECT_THROW(SaveTextToFile(dir.filePath(QStringLiteral("no/such/dir.txt")), QStringLiteral("x"), false),
                 ESarnError);
}

TEST(Passwords, ScramblingIsTheGivenByteMapAndComesBack)
{
    EXPECT_EQ(ScramblePassword(QByteArray("abc")), QByteArray("\xA0\x9E\x9C"));
    EXPECT_EQ(ScramblePassword(QByteArray()), QByteArray());
    EXPECT_EQ(UnscramblePassword(QByteArray("\xA0\x9E\x9C")), QByteArray("abc"));

    // For each length, 256 texts between them put every byte value at every position.
    for (int len = 1; len <= 300; ++len) {
        for (int shift = 0; shift < 256; ++shift) {
            QByteArray text(len, '\0');
            // Byte i is (shift + i) mod 256, so across the 256 shifts every byte value reaches
            // every position.
            for (int i = 0; i < len; ++i) text[i] = char((shift + i) & 0xFF);
            const QByteArray s = ScramblePassword(text);
            ASSERT_EQ(s.size(), len);
            // Worked number for a length of 3 and a shift of 0: byte 0 is (255 - 0 + 2) mod 256 =
            // 1.
            for (int i = 0; i < len; ++i)  // byte i (1-based) is (255 - b + (L - i)) mod 256
                ASSERT_EQ(static_cast<unsigned char>(s[i]), (255 - ((shift + i) & 0xFF) + (len - 1 - i)) % 256);
            ASSERT_EQ(UnscramblePassword(s), text) << "length " << len << " shift " << shift;
        }
    }
    // The QString overloads must also round-trip characters outside Latin-1, including one that
    // needs a surrogate pair.
    const QString pw = QStringLiteral("pä߀😀;\"=");
    EXPECT_EQ(UnscramblePassword(ScramblePassword(pw)), pw);
    EXPECT_NE(ScramblePassword(pw), pw);
}

TEST(DatabaseKind, DriverDescriptionsGiveTheProduct)
{
    struct Case {
        const char* description;
        int kind;
    } cases[] = {
        {"Microsoft Access Driver (*.mdb)", 6},
        {"Microsoft dBase Driver (*.dbf)", 1},
        {"Microsoft Paradox Driver (*.db )", 2},
        {"Microsoft Text Driver (*.txt; *.csv)", 4},
        {"Microsoft Excel Driver (*.xls)", 0},
        {"Microsoft Visual FoxPro Driver", 1},
        {"dBase IV", 1},
        {"InterBase 6 ODBC Driver", 7},
        {"InterBase/Firebird (embedded)", 7},
        {"Lotus WK1", 16},
        {"Oracle in OraHome", 10},
        {"MySQL ODBC 8.0 Unicode Driver", 12},
        {"INFORMIX 3.30 32 BIT", 14},
        {"Sybase ASE ODBC Driver", 13},
        {"IBM DB2 ODBC DRIVER", 15},
        {"SQL Server", 11},
        {"HTML Import", 5},
        {"MariaDB Unicode", 12},
        {"MDBTools", 6},
        {"SQLite3", 0},
        {"PostgreSQL Unicode", 0},
        {"", 0},
    };
    // Matching goes by product words in the description, so FoxPro and dBase share kind 1 and
    // MariaDB shares 12 with MySQL; unknown and empty descriptions give 0.
    for (const Case& c : cases)
        EXPECT_EQ(DatabaseKindOfDriver(QString::fromLatin1(c.description)), c.kind) << c.description;
}

TEST(TableNames, UniqueNamesCountUpFromOne)
{
    EXPECT_EQ(UniqueTableName({}, QStringLiteral("T"), QString()), QStringLiteral("T"));
    // Names compare without regard to case: "t1" blocks "T1", so the count moves on to "T2".
    EXPECT_EQ(UniqueTableName({QStringLiteral("T"), QStringLiteral("t1")}, QStringLiteral("T"), QString()),
              QStringLiteral("T2"));
    // The number goes before the extension, and the existing lowercase name blocks the uppercase
    // base.
    EXPECT_EQ(UniqueTableName({QStringLiteral("vadiriro.db")}, QStringLiteral("VADIRIRO"), QStringLiteral(".db")),
              QStringLiteral("VADIRIRO1.db"));
}

TEST(TableNames, UniqueADONameAndKindOnASQLiteConnection)
{
    AllocODBCEnv();
    QTemporaryDir dir;
    TADOConnection con;
    con.SetLoginPrompt(false);
    con.SetConnectionString(QStringLiteral("Driver={SQLite3};Database=") + dir.filePath(QStringLiteral("u.db")) +
                            QLatin1Char(';'));
    con.Open();
    // Tables T and t1 are created only after this call, so the first answer is the bare name.
    EXPECT_EQ(UniqueADOTableName(con, QStringLiteral("T"), QString()), QStringLiteral("T"));
    con.Execute(QStringLiteral("CREATE TABLE T (a INTEGER)"));
    con.Execute(QStringLiteral("CREATE TABLE t1 (a INTEGER)"));
    EXPECT_EQ(UniqueADOTableName(con, QStringLiteral("T"), QString()), QStringLiteral("T2"));
    // A SQLite connection is reported as kind 0, the same as an unrecognised driver.
    EXPECT_EQ(GetADODatabaseKind(con), 0);
    con.Close();
}
