#include "Settings.h"

#include "SettingsStore.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

static void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

class SettingsTest : public ::testing::Test {
protected:
    QString Ini() const { return dir.filePath(QStringLiteral("settings.ini")); }
    // A file that exists, for the recent-files list.
    QString MakeFile(const QString& name) const
    {
        const QString f = dir.filePath(name);
        testenv::WriteFile(f, QByteArray("select 1"));
        return f;
    }
    TSettingsValues Loaded(bool bde = false) const
    {
        TSettingsStore store(Ini());
        TSettingsValues v;
        v.Placement = {10, 20, 810, 620, false};  // the window's rectangle before loading
        EXPECT_TRUE(LoadSettings(store, v, bde));
        return v;
    }
    QTemporaryDir dir;
};

}  // namespace

TEST_F(SettingsTest, FirstStartGivesTheDefaults)
{
    const TSettingsValues v = Loaded(false);
    EXPECT_EQ(v.OutputPath, QDir::homePath());
    EXPECT_EQ(v.InitDir, QDir::homePath());
    EXPECT_EQ(v.HTMLEncoding, QString());
    EXPECT_EQ(v.XMLEncoding, QString());
    EXPECT_EQ(v.DBFCodePage, QStringLiteral("DBASE ENU CP437"));
    EXPECT_TRUE(v.AlwaysTryADO);
    EXPECT_EQ(v.SQLTerm, QStringLiteral("^"));
    EXPECT_EQ(v.BDELangDriver, QString());
    EXPECT_EQ(v.Format, 0);
    EXPECT_EQ(v.PingTimeOut, QStringLiteral("200"));
    EXPECT_FALSE(v.ShowButtonHints);
    EXPECT_TRUE(v.AddDBNum);
    EXPECT_TRUE(v.AddDBName);
    EXPECT_TRUE(v.OpenDestination);
    EXPECT_TRUE(v.LoginPrompt);
    EXPECT_FALSE(v.PingBefore);
    EXPECT_FALSE(v.UseTempTable);
    EXPECT_TRUE(v.RecentSQLFiles.isEmpty());
    EXPECT_TRUE(v.RecentOutputNames.isEmpty());
    EXPECT_EQ(v.Placement.Left, 10);
    EXPECT_EQ(v.Placement.Top, 20);
    EXPECT_EQ(v.Placement.Right, 810);
    EXPECT_EQ(v.Placement.Bottom, 620);
    EXPECT_FALSE(v.Placement.Maximized);

    EXPECT_FALSE(Loaded(true).AlwaysTryADO);  // with the BDE installed
}

TEST_F(SettingsTest, StoredValuesAreCorrectedAsRead)
{
    struct Case {
        const char* ident;
        const char* stored;
        const char* read;
    } cases[] = {
        {"Format", "9", "0"},          {"Format", "-1", "0"},         {"Format", "6", "6"},
        {"Format", "abc", "0"},        {"SQLTerm", "", "^"},          {"SQLTerm", "GO", "GO"},
        {"Ping TimeOut", "0", "200"},  {"Ping TimeOut", "abc", "200"}, {"Ping TimeOut", "-5", "200"},
        {"Ping TimeOut", "1", "1"},    {"Ping TimeOut", "750", "750"},
    };
    for (const Case& c : cases) {
        {
            TSettingsStore store(Ini());
            store.WriteString(QStringLiteral("Settings"), QString::fromLatin1(c.ident), QString::fromLatin1(c.stored));
            store.Flush();
        }
        const TSettingsValues v = Loaded();
        const QString read = QString::fromLatin1(c.ident) == QLatin1String("Format") ? QString::number(v.Format)
                             : QString::fromLatin1(c.ident) == QLatin1String("SQLTerm") ? v.SQLTerm
                                                                                        : v.PingTimeOut;
        EXPECT_EQ(read, QString::fromLatin1(c.read)) << c.ident << "=" << c.stored;
    }
}

TEST_F(SettingsTest, EverythingSavedComesBack)
{
    TSettingsValues v;
    SetDefaultSettings(v, false);
    v.OutputPath = QStringLiteral("/out");
    v.InitDir = QStringLiteral("/sql");
    v.HTMLEncoding = QStringLiteral("windows-1252");
    v.XMLEncoding = QStringLiteral("UTF-8");
    v.DBFCodePage = QStringLiteral("'WEurope' ANSI");
    v.AlwaysTryADO = false;
    v.SQLTerm = QStringLiteral(";");
    v.BDELangDriver = QStringLiteral("Paradox 'ascii'");
    v.Format = ofCSV;
    v.PingTimeOut = QStringLiteral("350");
    v.ShowButtonHints = true;
    v.AddDBNum = false;
    v.AddDBName = false;
    v.OpenDestination = false;
    v.LoginPrompt = false;
    v.PingBefore = true;
    v.UseTempTable = true;
    for (int i = 0; i < 12; ++i) v.RecentSQLFiles << MakeFile(QStringLiteral("q%1.sql").arg(i));
    v.RecentOutputNames = {QStringLiteral("out.xls"), QStringLiteral("/r/a.csv")};
    v.Placement = {1, 2, 3, 4, true};
    {
        TSettingsStore store(Ini());
        SaveSettings(store, v);
    }
    TSettingsStore store(Ini());
    TSettingsValues r;
    ASSERT_TRUE(LoadSettings(store, r, false));
    EXPECT_EQ(r.OutputPath, v.OutputPath);
    EXPECT_EQ(r.InitDir, v.InitDir);
    EXPECT_EQ(r.HTMLEncoding, v.HTMLEncoding);
    EXPECT_EQ(r.XMLEncoding, v.XMLEncoding);
    EXPECT_EQ(r.DBFCodePage, v.DBFCodePage);
    EXPECT_EQ(r.AlwaysTryADO, v.AlwaysTryADO);
    EXPECT_EQ(r.SQLTerm, v.SQLTerm);
    EXPECT_EQ(r.BDELangDriver, v.BDELangDriver);
    EXPECT_EQ(r.Format, v.Format);
    EXPECT_EQ(r.PingTimeOut, v.PingTimeOut);
    EXPECT_EQ(r.ShowButtonHints, v.ShowButtonHints);
    EXPECT_EQ(r.AddDBNum, v.AddDBNum);
    EXPECT_EQ(r.AddDBName, v.AddDBName);
    EXPECT_EQ(r.OpenDestination, v.OpenDestination);
    EXPECT_EQ(r.LoginPrompt, v.LoginPrompt);
    EXPECT_EQ(r.PingBefore, v.PingBefore);
    EXPECT_EQ(r.UseTempTable, v.UseTempTable);
    EXPECT_EQ(r.RecentSQLFiles, v.RecentSQLFiles);  // same order
    EXPECT_EQ(r.RecentOutputNames, v.RecentOutputNames);
    EXPECT_EQ(r.Placement.Left, 1);
    EXPECT_EQ(r.Placement.Top, 2);
    EXPECT_EQ(r.Placement.Right, 3);
    EXPECT_EQ(r.Placement.Bottom, 4);
    EXPECT_TRUE(r.Placement.Maximized);

    // Stored under the program's own section and value names, the file list bottom first.
    EXPECT_EQ(store.ReadString(QStringLiteral("Recent SQL Files"), QStringLiteral("0"), QString()), v.RecentSQLFiles[0]);
    EXPECT_EQ(store.ReadInteger(QStringLiteral("Settings"), QStringLiteral("Format"), -1), 5);
    EXPECT_TRUE(store.ReadBool(QStringLiteral("Settings"), QStringLiteral("Use Temp Table"), false));
}

TEST_F(SettingsTest, RecentFilesDropMissingOnesAndKeepTwelve)
{
    {
        TSettingsStore store(Ini());
        for (int i = 0; i < 15; ++i)
            store.WriteString(QStringLiteral("Recent SQL Files"), QString::number(i),
                              i == 1 ? dir.filePath(QStringLiteral("deleted.sql"))
                                     : i == 2 ? QString() : MakeFile(QStringLiteral("f%1.sql").arg(i)));
        store.Flush();
    }
    TSettingsValues v = Loaded();
    ASSERT_EQ(v.RecentSQLFiles.size(), 12);
    EXPECT_EQ(v.RecentSQLFiles.first(), dir.filePath(QStringLiteral("f0.sql")));  // the top item stays on top
    EXPECT_EQ(v.RecentSQLFiles[1], dir.filePath(QStringLiteral("f3.sql")));
    EXPECT_EQ(v.RecentSQLFiles.last(), dir.filePath(QStringLiteral("f13.sql")));

    // The deleted file is gone from the store after the next save.
    {
        TSettingsStore store(Ini());
        SaveSettings(store, v);
    }
    TSettingsStore store(Ini());
    EXPECT_EQ(store.ReadSection(QStringLiteral("Recent SQL Files")).size(), 12);
    for (const QString& line : store.ReadSectionValues(QStringLiteral("Recent SQL Files")))
        EXPECT_FALSE(line.contains(QStringLiteral("deleted"))) << line.toStdString();
}

TEST_F(SettingsTest, FortyOutputNamesReadAsThirtyOneAndListsAreRewrittenWhole)
{
    {
        TSettingsStore store(Ini());
        for (int i = 0; i < 40; ++i)
            store.WriteString(QStringLiteral("Recent Output Names"), QString::number(i),
                              QStringLiteral("out%1.xls").arg(i));
        store.Flush();
    }
    TSettingsValues v = Loaded();
    ASSERT_EQ(v.RecentOutputNames.size(), 31);
    EXPECT_EQ(v.RecentOutputNames.first(), QStringLiteral("out0.xls"));
    EXPECT_EQ(v.RecentOutputNames.last(), QStringLiteral("out30.xls"));

    // Empty values count towards the 31 but are not listed.
    {
        TSettingsStore store(Ini());
        store.WriteString(QStringLiteral("Recent Output Names"), QStringLiteral("3"), QString());
        store.Flush();
    }
    v = Loaded();
    EXPECT_EQ(v.RecentOutputNames.size(), 30);
    EXPECT_FALSE(v.RecentOutputNames.contains(QStringLiteral("out31.xls")));

    // Saving a shorter list leaves none of the old entries behind.
    v.RecentOutputNames = {QStringLiteral("a.xls"), QStringLiteral("b.xls")};
    {
        TSettingsStore store(Ini());
        SaveSettings(store, v);
    }
    TSettingsStore store(Ini());
    EXPECT_EQ(store.ReadSectionValues(QStringLiteral("Recent Output Names")),
              (QStringList{QStringLiteral("0=a.xls"), QStringLiteral("1=b.xls")}));
}

TEST_F(SettingsTest, PlacementIsTheWindowsWhenGivenElseTheOneRead)
{
    TSettingsValues v = Loaded();
    v.Placement = {5, 6, 7, 8, false};
    const TPlacement now{100, 110, 900, 700, true};
    {
        TSettingsStore store(Ini());
        SaveSettings(store, v, &now);
    }
    TSettingsValues r = Loaded();
    EXPECT_EQ(r.Placement.Left, 100);
    EXPECT_EQ(r.Placement.Bottom, 700);
    EXPECT_TRUE(r.Placement.Maximized);
    {
        TSettingsStore store(Ini());
        SaveSettings(store, v);  // after a run that closes the program
    }
    r = Loaded();
    EXPECT_EQ(r.Placement.Left, 5);
    EXPECT_EQ(r.Placement.Top, 6);
    EXPECT_EQ(r.Placement.Right, 7);
    EXPECT_EQ(r.Placement.Bottom, 8);
    EXPECT_FALSE(r.Placement.Maximized);
}

TEST_F(SettingsTest, UnreadableStoreKeepsTheDefaults)
{
    testenv::WriteFile(Ini(), QByteArray("[Settings\nSQLTerm=GO\nFormat=3\n"));
    TSettingsStore store(Ini());
    TSettingsValues v;
    v.SQLTerm = QStringLiteral("stale");
    v.Placement = {1, 2, 3, 4, false};
    EXPECT_FALSE(LoadSettings(store, v, true));
    EXPECT_EQ(v.SQLTerm, QStringLiteral("^"));
    EXPECT_EQ(v.Format, 0);
    EXPECT_FALSE(v.AlwaysTryADO);
    EXPECT_EQ(v.OutputPath, QDir::homePath());
    EXPECT_EQ(v.Placement.Right, 3);
}
