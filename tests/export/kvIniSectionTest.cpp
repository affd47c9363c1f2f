// The INI section writer keeps every other section byte for byte.
#include "kvIniSection.h"

#include "SarnError.h"
#include "TestEnv.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TIniSectionWriter TwoKeys(const QString& file, const QString& section)
{
    TIniSectionWriter w(file, section);
    w.WriteString("ColNameHeader", "True");
    w.WriteString("Format", "CSVDelimited");
    return w;
}

}  // namespace

TEST(IniSectionWriter, MergeCases)
{
    struct Case {
        const char* name;
        QByteArray old;
        QByteArray expected;
    };
    const QByteArray block = "[out.csv]\r\nColNameHeader=True\r\nFormat=CSVDelimited\r\n";
    const Case cases[] = {
        {"empty file", "", block},
        {"other section kept, new one appended", "[a.txt]\r\nX=1\r\n", "[a.txt]\r\nX=1\r\n" + block},
        {"last line without break", "[a.txt]\nX=1", "[a.txt]\nX=1\r\n" + block},
        {"replaced in place, any case",
         "; c\r\n[a]\r\nK=1\r\n[OUT.CSV]\r\nOld=1\r\nOld2=2\r\n[b]\nK=2\n",
         "; c\r\n[a]\r\nK=1\r\n" + block + "[b]\nK=2\n"},
        {"every copy removed", "[out.csv]\r\nA=1\r\n[x]\r\n[out.csv]\r\nB=2\r\n", block + "[x]\r\n"},
        {"indented header", "  [out.csv]  \r\nA=1\r\n", block},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TwoKeys("unused", "out.csv").Merge(c.old), c.expected) << c.name;
    }
}

TEST(IniSectionWriter, RepeatedKeyKeepsItsPlace)
{
    TIniSectionWriter w("unused", "s");
    w.WriteString("A", "1");
    w.WriteString("B", "2");
    w.WriteString("a", "3");
    EXPECT_EQ(w.Merge(""), QByteArray("[s]\r\nA=3\r\nB=2\r\n"));
}

TEST(IniSectionWriter, SaveReplacesFileAndKeepsOthers)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("Schema.ini");
    testenv::WriteFile(file, "[keep.txt]\r\nFormat=TABDelimited\r\n[out.csv]\r\nOld=1\r\n");
    TwoKeys(file, "out.csv").Save();
    EXPECT_EQ(testenv::ReadFile(file),
              QByteArray("[keep.txt]\r\nFormat=TABDelimited\r\n[out.csv]\r\nColNameHeader=True\r\nFormat=CSVDelimited\r\n"));
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"Schema.ini"});
}

TEST(IniSectionWriter, MissingFolderFailsClearly)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("no/such/Schema.ini");
    try {
        TwoKeys(file, "out.csv").Save();
        FAIL() << "no error";
    } catch (const ESarnError& e) {
        EXPECT_TRUE(e.Message().startsWith("Cannot create file \"" + file + "\".")) << e.Message().toStdString();
    }
}
