// BDE utilities: free alias names, the version rule, the installed test, the
// engine start that swallows its failure, and the driver lists.
#include "kvbdeutils.h"

#include "BDE.h"
#include "TestEnv.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Each test points the session's alias file into its own temporary folder, so aliases added by one
// test are not seen by the next.
class BdeUtilsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        Session().SetConfigFile(dir.filePath(QStringLiteral("aliases.ini")));
    }
    void TearDown() override
    {
        // Some tests switch the engine off; switching it back on keeps later tests seeing an
        // installed engine.
        bde::SetEngineInstalled(true);
        // The session is moved off the file the test used before the fixture's folder is deleted.
        Session().SetConfigFile(dir.filePath(QStringLiteral("after/aliases.ini")));
    }
    QTemporaryDir dir;
};

TEST_F(BdeUtilsTest, UniqueAliasName)
{
    // Forty characters: the expected name keeps the first 29 and appends "1", which gives 30.
    const QString forty = QStringLiteral("A234567890B234567890C234567890D234567890");
    EXPECT_EQ(UniqueAliasName(forty), forty.left(29) + QStringLiteral("1"));
    EXPECT_EQ(UniqueAliasName(forty).size(), 30);

    // Taken names are passed over, whatever their case.
    Session().AddAlias(QStringLiteral("MSAccessDatabase1"), QStringLiteral("MSACCESS"), {});
    Session().AddAlias(QStringLiteral("msaccessdatabase2"), QStringLiteral("MSACCESS"), {});
    Session().AddAlias(QStringLiteral("MSAccessDatabase4"), QStringLiteral("MSACCESS"), {});
    QString name;
    // Suffixes 1, 2 (stored in lower case) and 4 are taken, so the search from 1 upward stops at
    // the gap, 3, rather than going past 4.
    UniqueAliasName(QStringLiteral("MSAccessDatabase"), name);
    EXPECT_EQ(name, QStringLiteral("MSAccessDatabase3"));
    // A base with no aliases gets suffix 1; the bare base name is never returned.
    EXPECT_EQ(UniqueAliasName(QStringLiteral("InterBaseDatabase")), QStringLiteral("InterBaseDatabase1"));
}

TEST(BdeVersion, FirstCharacterOfTheVersionText)
{
    struct Case {
        const char* version;
        int minimum;
        bool expected;
    };
    const Case cases[] = {
        {"4.51.0.0", 5, false}, {"5.2.0.2", 5, true}, {"5", 5, true},     {"9.0", 5, true},
        {"10.0.0.0", 5, false},  // only the first character counts
        {"", 5, false},         {"v5.0", 5, false}, {" 5.0", 5, false}, {"4.0", 4, true}, {"0.1", 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BDEVersionTextAtLeast(QString::fromLatin1(c.version), c.minimum), c.expected)
            << c.version << " >= " << c.minimum;
}

TEST_F(BdeUtilsTest, InstalledWhenTheFacadeIsUsable)
{
    // With the engine installed, the DLL path is set and the version starts with 5: it meets 5 but
    // not 6.
    EXPECT_FALSE(GetBDEDLLPath().isEmpty());
    EXPECT_TRUE(BDEVersionAtLeast(5));
    EXPECT_FALSE(BDEVersionAtLeast(6));
    EXPECT_EQ(GetBDEVersionText(), bde::EngineVersion());

    bde::SetEngineInstalled(false);
    // Seeding "stale" shows that the out-parameter is cleared when there is no engine, not left as
    // it was.
    QString path = QStringLiteral("stale");
    GetBDEDLLPath(path);
    EXPECT_EQ(path, QString());
    EXPECT_FALSE(BDEVersionAtLeast(5));
    EXPECT_EQ(GetBDEVersionText(), QString());
}

// The language drivers are what the start-up lists and what the DBF
// code-page choice stores: every dBase language-driver name the DBF writer
// knows is there, and so is the stored default.
TEST_F(BdeUtilsTest, LanguageDriverList)
{
    // The seeded entry shows the list is replaced, not appended to.
    QStringList list{QStringLiteral("left over")};
    GetBDEDriverList(list);
    ASSERT_FALSE(list.isEmpty());
    EXPECT_FALSE(list.contains(QStringLiteral("left over")));
    QStringList descriptions;
    for (const QString& line : list) {
        const int open = line.indexOf(QStringLiteral(" ("));
        ASSERT_GT(open, 0) << line.toStdString();
        ASSERT_TRUE(line.endsWith(QLatin1Char(')'))) << line.toStdString();
        EXPECT_FALSE(line.left(open).contains(QLatin1Char(' '))) << line.toStdString();
        // Each line is "NAME (description)". For "X (ab)", open is 1, and mid(3, 6 - 1 - 3) takes
        // "ab", dropping " (" and the closing ")".
        descriptions << line.mid(open + 2, line.size() - open - 3).toUpper();
    }
    const char* const dbfNames[] = {
        "DBASE DAN CP865", "DBASE NLD CP437", "DBASE NLD CP850", "DBASE FIN CP437", "DBASE FRA CP437",
        "DBASE FRA CP850", "DBASE DEU CP437", "DBASE DEU CP850", "DBASE ITA CP437", "DBASE ITA CP850",
        "DBASE JPN CP932", "DBASE ESP CP850", "DBASE SVE CP437", "DBASE SVE CP850", "DBASE NOR CP865",
        "DBASE ESP CP437", "DBASE ENG CP437", "DBASE ENG CP850", "DBASE FRC CP863", "DBASE TRK CP857",
        "DBASE FRC CP850", "DBASE CSY CP852", "DBASE CSY CP867", "DBASE HUN CP852", "DBASE PLK CP852",
        "DBASE PTG CP860", "DBASE PTB CP850", "DBASE RUS CP866", "DBASE ENU CP850", "DBASE CHS CP936",
        "DBASE KOR CP949", "DBASE CHT CP950", "DBASE THA CP874", "DBASE JPN DIC932", "'ASCII' ANSI",
        "'WEUROPE' ANSI", "'SPANISH' ANSI", "HEBREW DBASE", "DBASE SLO CP852", "DBASE BUL 868",
        "DBASE ENU CP437",  // the stored default of the DBF code page
    };
    for (const char* n : dbfNames) EXPECT_TRUE(descriptions.contains(QString::fromLatin1(n))) << n;
    // Every name is present, the count matches and nothing repeats, so the descriptions are
    // exactly this set.
    EXPECT_EQ(descriptions.size(), int(std::size(dbfNames)));
    EXPECT_EQ(descriptions.removeDuplicates(), 0);

    // The engine driver list overwrites the same variable and must match this order exactly.
    GetBDEEngineDriverList(list);
    EXPECT_EQ(list, (QStringList{QStringLiteral("STANDARD (dBase and Paradox tables in a folder)"), QStringLiteral("ODBC (ODBC data source)"),
                                 QStringLiteral("MSACCESS (Microsoft Access file, read-only)"),
                                 QStringLiteral("PARADOX (Paradox tables in a folder)"),
                                 QStringLiteral("INTRBASE (InterBase and Firebird databases)")}));
}

// A start that fails is swallowed; listing the drivers then reports the
// engine's error and leaves the list alone; once the cause is gone the next
// start succeeds.
TEST_F(BdeUtilsTest, FailedStartIsSwallowedAndRetried)
{
    const QString broken = dir.filePath(QStringLiteral("broken.ini"));
    // A folder at the config path makes the alias file unreadable.
    QDir().mkpath(broken);
    Session().SetConfigFile(broken);
    // The failed start must not throw and must leave the session inactive.
    EXPECT_NO_THROW(StartBDESession());
    EXPECT_FALSE(Session().Active());
    QStringList list{QStringLiteral("kept")};
    try {
        GetBDEDriverList(list);
        // This is reached only if listing did not throw.
        FAIL();
    } catch (const EDBEngineError& e) {
        EXPECT_EQ(ExceptionMessage(e),
                  QStringLiteral("The BDE alias file \"%1\" cannot be read").arg(QDir::toNativeSeparators(broken)));
    }
    // After the error the list still holds only the seeded entry.
    EXPECT_EQ(list, QStringList{QStringLiteral("kept")});

    // A readable config path removes the cause, so the next start must succeed.
    Session().SetConfigFile(dir.filePath(QStringLiteral("good.ini")));
    StartBDESession();
    EXPECT_TRUE(Session().Active());
    GetBDEDriverList(list);
    EXPECT_FALSE(list.contains(QStringLiteral("kept")));
}

}  // namespace
