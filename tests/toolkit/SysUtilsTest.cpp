// String, file, stream and version routines.
#include "KVStrUtils.h"
#include "KVWinUtils.h"
#include "MachineRegistry.h"
#include "kvFileUtils.h"
#include "kvMiscUtils.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(KVStrUtils, ReplaceAll)
{
    struct Case {
        const char* text;
        const char* pattern;
        const char* replacement;
        bool ignoreCase;
        const char* expected;
    };
    const Case cases[] = {
        {"aXbxc", "x", "-", true, "a-b-c"},
        {"aXbxc", "x", "-", false, "aXb-c"},
        {"abc", "", "-", false, "abc"},
        // Replaced text is not scanned again.
        {"aaa", "a", "aa", false, "aaaaaa"},
        {"abab", "ab", "b", false, "bb"},
        {"SELECT :p, :P", ":p", "'1'", true, "SELECT '1', '1'"},
        {"", "x", "y", true, ""},
    };
    for (const Case& c : cases) {
        QString r = QStringLiteral("stale");
        ReplaceAll(QString::fromLatin1(c.text), QString::fromLatin1(c.pattern), QString::fromLatin1(c.replacement), r,
                   c.ignoreCase);
        EXPECT_EQ(r, QString::fromLatin1(c.expected)) << c.text << " / " << c.pattern;
    }
    // A character whose upper case is longer keeps the positions right.
    EXPECT_EQ(ReplaceAll(QStringLiteral("stra\u00DFe X"), QStringLiteral("x"), QStringLiteral("y"), true),
              QStringLiteral("stra\u00DFe y"));
}

TEST(KVStrUtils, ContainsCharOfSet)
{
    for (const char* s : {"a b", "a\tb", "x\"", "x`", "a@b", "a!", "#", "%", "&", "'", "(", ")", "*", "+", ",", "-",
                          ".", "/", ":", ";", "<", "=", ">", "?", "[", "\\", "]", "^", "{", "|", "}", "~", "\x7F"})
        EXPECT_TRUE(ContainsCharOfSet(QString::fromLatin1(s))) << s;
    for (const char* s : {"", "abc", "A_1", "$x", "Field9"})
        EXPECT_FALSE(ContainsCharOfSet(QString::fromLatin1(s))) << s;
    EXPECT_FALSE(ContainsCharOfSet(QStringLiteral("\u00E9t\u00E9")));
}

TEST(kvFileUtils, ShortVersionText)
{
    const std::pair<const char*, const char*> cases[] = {
        {"2.0.0.5", "2.0"}, {"1.5.1.94", "1.51"}, {"1.5.12.3", "1.5.12"}, {"1.5", "1.5"},
        {"1.0.0.0", "1.0"}, {"3.52.7", "3.527"}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ShortVersionText(QString::fromLatin1(c.first)), QString::fromLatin1(c.second)) << c.first;
}

TEST(kvFileUtils, TrailingSeparators)
{
    const std::pair<const char*, const char*> exclude[] = {
        {"C:\\", "C:\\"}, {"C:\\data\\", "C:\\data"}, {"\\", "\\"}, {"/", "/"}, {"", ""},
        {"/data/", "/data"}, {"C:/", "C:/"}, {"data", "data"},
    };
    for (const auto& c : exclude)
        EXPECT_EQ(ExcludeTrailingBackslash(QString::fromLatin1(c.first)), QString::fromLatin1(c.second)) << c.first;
    EXPECT_EQ(IncludeTrailingBackslash(QStringLiteral("/data")), QStringLiteral("/data/"));
    EXPECT_EQ(IncludeTrailingBackslash(QStringLiteral("C:\\data\\")), QStringLiteral("C:\\data\\"));
    EXPECT_EQ(IncludeTrailingBackslash(QStringLiteral("/data/")), QStringLiteral("/data/"));
    EXPECT_EQ(IncludeTrailingBackslash(QString()), QString());
}

TEST(kvFileUtils, DirectoryExistsAndFileVersion)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("sub"));
    EXPECT_TRUE(DirectoryExists(dir.path()));
    EXPECT_TRUE(DirectoryExists(dir.path() + QStringLiteral("\\sub\\")));
    EXPECT_FALSE(DirectoryExists(dir.filePath(QStringLiteral("none"))));
    EXPECT_FALSE(DirectoryExists(QCoreApplication::applicationFilePath()));
    EXPECT_FALSE(DirectoryExists(QString()));
    EXPECT_EQ(GetFileVersion(QCoreApplication::applicationFilePath()), QStringLiteral("1.0.0.0"));
    QString v = QStringLiteral("stale");
    GetFileVersion(dir.filePath(QStringLiteral("none.exe")), v);
    EXPECT_EQ(v, QString());
}

TEST(kvMiscUtils, IsRTFStream)
{
    const std::pair<QByteArray, bool> cases[] = {
        {"{\\rtf1\\an", false},         // 9 bytes: too short
        {"{\\RTF1\\ansi", true},        // 10 bytes, upper case
        {"{\\rtf1\\ansi\\deff0}", true},
        {"{\\rtx1\\ansi\\deff0}", false},
        {"", false},
    };
    for (const auto& c : cases) {
        QByteArray data = c.first;
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        buffer.seek(3);
        EXPECT_EQ(IsRTFStream(&buffer), c.second) << c.first.constData();
        EXPECT_EQ(buffer.pos(), c.first.size() >= 3 ? 3 : 0);
        EXPECT_EQ(IsRTFStream(c.first), c.second);
    }
    EXPECT_FALSE(IsRTFStream(static_cast<QIODevice*>(nullptr)));
}

TEST(kvMiscUtils, StreamToHexReadsFromTheStartAndKeepsThePosition)
{
    QByteArray data("\x00\x1F\xA0\xFFz", 5);
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    buffer.seek(4);
    QString hex;
    StreamToHex(&buffer, hex);
    EXPECT_EQ(hex, QStringLiteral("001FA0FF7A"));
    EXPECT_EQ(buffer.pos(), 4);
    EXPECT_EQ(StreamToHex(QByteArray()), QString());
}

TEST(kvMiscUtils, MaxMinAndMDACVersion)
{
    EXPECT_EQ(Max(-3, 2), 2);
    EXPECT_EQ(Min(-3, 2), -3);
    EXPECT_EQ(Max(INT_MIN, INT_MIN), INT_MIN);
    machreg::Clear();
    EXPECT_EQ(GetMDACVersion(), QString());
    machreg::Register(QStringLiteral("\\Software\\Microsoft\\DataAccess"), QStringLiteral("Version"),
                      QStringLiteral("2.81.1117.0"));
    EXPECT_EQ(GetMDACVersion(), QStringLiteral("2.81.1117.0"));
    machreg::Clear();
}

TEST(KVWinUtils, TheRunningSystemHasAName)
{
    const QString name = GetWindowsVersionName();
    EXPECT_FALSE(name.trimmed().isEmpty());
    EXPECT_NE(name, QStringLiteral("?"));
}
