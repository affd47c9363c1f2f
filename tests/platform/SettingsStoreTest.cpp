#include "SettingsStore.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(SettingsStore, ListSectionOfTwelveEntriesReadsBackInNumericOrder)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("s.ini"));
    {
        TSettingsStore s(ini);
        // Written out of order on purpose: the file's order must not matter.
        for (int i = 12; i >= 1; --i)
            s.WriteString(QStringLiteral("Recent"), QString::number(i), QStringLiteral("file %1.sql").arg(i));
        s.Flush();
        EXPECT_TRUE(s.Ok());
    }
    TSettingsStore s(ini);
    QStringList expectedNames, expectedLines;
    for (int i = 1; i <= 12; ++i) {
        expectedNames << QString::number(i);
        expectedLines << QStringLiteral("%1=file %1.sql").arg(i);
    }
    EXPECT_EQ(s.ReadSection(QStringLiteral("Recent")), expectedNames);
    EXPECT_EQ(s.ReadSectionValues(QStringLiteral("Recent")), expectedLines);
    EXPECT_TRUE(s.SectionExists(QStringLiteral("Recent")));
    s.EraseSection(QStringLiteral("Recent"));
    EXPECT_FALSE(s.SectionExists(QStringLiteral("Recent")));
    EXPECT_TRUE(s.ReadSection(QStringLiteral("Recent")).isEmpty());
}

TEST(SettingsStore, TypedValuesRoundTripAndDefaultsApply)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("s.ini"));
    {
        TSettingsStore s(ini);
        s.WriteString(QStringLiteral("Options"), QStringLiteral("Term"), QStringLiteral("^"));
        s.WriteString(QStringLiteral("Options"), QStringLiteral("Commas"), QStringLiteral("a,b, c"));
        s.WriteString(QStringLiteral("Options"), QStringLiteral("Path"), QStringLiteral("C:\\data\\x.dbf"));
        s.WriteInteger(QStringLiteral("Options"), QStringLiteral("Timeout"), -200);
        s.WriteBool(QStringLiteral("Options"), QStringLiteral("Ping"), true);
        s.WriteString(QStringLiteral("Options"), QStringLiteral("Junk"), QStringLiteral("abc"));
    }
    TSettingsStore s(ini);
    EXPECT_EQ(s.ReadString(QStringLiteral("Options"), QStringLiteral("Term"), QString()), QStringLiteral("^"));
    EXPECT_EQ(s.ReadString(QStringLiteral("Options"), QStringLiteral("Commas"), QString()), QStringLiteral("a,b, c"));
    EXPECT_EQ(s.ReadString(QStringLiteral("Options"), QStringLiteral("Path"), QString()), QStringLiteral("C:\\data\\x.dbf"));
    EXPECT_EQ(s.ReadInteger(QStringLiteral("Options"), QStringLiteral("Timeout"), 0), -200);
    EXPECT_TRUE(s.ReadBool(QStringLiteral("Options"), QStringLiteral("Ping"), false));
    EXPECT_EQ(s.ReadInteger(QStringLiteral("Options"), QStringLiteral("Junk"), 7), 7);
    EXPECT_TRUE(s.ReadBool(QStringLiteral("Options"), QStringLiteral("Junk"), true));
    EXPECT_EQ(s.ReadString(QStringLiteral("Options"), QStringLiteral("Missing"), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(s.ReadInteger(QStringLiteral("Nowhere"), QStringLiteral("x"), 5), 5);
}

TEST(SettingsStore, NumericNamesComeBeforeOthersAndSortAsNumbers)
{
    QTemporaryDir dir;
    TSettingsStore s(dir.filePath(QStringLiteral("s.ini")));
    for (const char* k : {"b", "10", "2", "a", "1", "100", "9"})
        s.WriteString(QStringLiteral("L"), QString::fromLatin1(k), QStringLiteral("v"));
    EXPECT_EQ(s.ReadSection(QStringLiteral("L")),
              (QStringList{"1", "2", "9", "10", "100", "a", "b"}));
}

TEST(SettingsStore, DamagedFileIsReportedNotOk)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("s.ini"));
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Options\nTerm=^\n");  // unterminated section header
    f.close();
    TSettingsStore s(ini);
    s.ReadString(QStringLiteral("Options"), QStringLiteral("Term"), QString());
    EXPECT_FALSE(s.Ok());
    EXPECT_EQ(s.StatusText(), QStringLiteral("format error"));
}
