#include "FileVersion.h"
#include "Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(Paths, BothSeparatorsAreReadAndThePlatformsIsWritten)
{
    EXPECT_EQ(paths::NormalizePath(QStringLiteral("Examples\\Example DB 1/a.dbf")),
              QStringLiteral("Examples/Example DB 1/a.dbf"));
    EXPECT_TRUE(paths::IsAbsolutePath(QStringLiteral("/data/x")));
    EXPECT_TRUE(paths::IsAbsolutePath(QStringLiteral("\\data\\x")));
    EXPECT_FALSE(paths::IsAbsolutePath(QStringLiteral("data\\x")));
    EXPECT_FALSE(paths::IsAbsolutePath(QString()));
    EXPECT_EQ(paths::JoinPath(QStringLiteral("/out\\"), QStringLiteral("sub\\a.csv")), QStringLiteral("/out/sub/a.csv"));
    // A name that begins with a separator is absolute here and stays as it is.
    EXPECT_EQ(paths::JoinPath(QStringLiteral("/out"), QStringLiteral("\\a.csv")), QStringLiteral("/a.csv"));
    EXPECT_EQ(paths::JoinPath(QStringLiteral("/out"), QStringLiteral("/abs/a.csv")), QStringLiteral("/abs/a.csv"));
    EXPECT_EQ(paths::JoinPath(QStringLiteral("/"), QStringLiteral("a")), QStringLiteral("/a"));
}

TEST(Paths, ProgramFolderIsTheExecutablesUnlessOverridden)
{
    paths::SetProgramFolder(QString());
    // The build folder is writable, so the program folder is the executable's.
    EXPECT_EQ(paths::ProgramFolder(), QCoreApplication::applicationDirPath());
    QTemporaryDir dir;
    paths::SetProgramFolder(dir.path() + QStringLiteral("\\"));
    EXPECT_EQ(paths::ProgramFolder(), dir.path());
    paths::SetProgramFolder(QString());
}

TEST(FileVersion, ProgramAndLibraryVersions)
{
    EXPECT_EQ(filever::ProgramVersion(), QStringLiteral("1.0.0.0"));
    EXPECT_EQ(filever::FileVersionText(QCoreApplication::applicationFilePath()), QStringLiteral("1.0.0.0"));
    QTemporaryDir dir;
    const QString lib = dir.filePath(QStringLiteral("libx.so.2.3.11"));
    QFile f(lib);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    ASSERT_TRUE(QFile::link(lib, dir.filePath(QStringLiteral("libx.so.2"))));
    EXPECT_EQ(filever::FileVersionText(dir.filePath(QStringLiteral("libx.so.2"))), QStringLiteral("2.3.11.0"));
    EXPECT_EQ(filever::FileVersionText(dir.filePath(QStringLiteral("missing.so.1"))), QString());
    EXPECT_EQ(filever::FileVersionText(dir.path()), QString());
}
