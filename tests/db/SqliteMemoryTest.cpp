// The allocator the SQLite library of the process uses: blocks as SQLite
// needs them, kept when freed only up to a bound, safe from several threads.
#include "DbEngine.h"
#include "DeskTable.h"
#include "SqliteMemory.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QProcess>

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

using dbengine::SqliteMemoryMethods;

namespace {

void Fill(void* p, std::size_t n, unsigned char seed)
{
    auto* b = static_cast<unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(seed + i * 7);
}

bool Holds(const void* p, std::size_t n, unsigned char seed)
{
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i)
        if (b[i] != static_cast<unsigned char>(seed + i * 7)) return false;
    return true;
}

}  // namespace

TEST(SqliteMemory, BlocksAreAlignedAsLargeAsAskedAndKeepTheirBytesWhenResized)
{
    const sqlite3_mem_methods& m = SqliteMemoryMethods();
    for (int n : {1, 8, 15, 16, 17, 100, 1000, 4095, 4096, 4097, 70000}) {
        void* p = m.xMalloc(n);
        ASSERT_NE(p, nullptr) << n;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 8, 0u) << n;
        EXPECT_GE(m.xSize(p), n) << n;
        EXPECT_EQ(m.xSize(p), m.xRoundup(n)) << n;
        Fill(p, std::size_t(m.xSize(p)), static_cast<unsigned char>(n));
        void* grown = m.xRealloc(p, 2 * n + 5);
        ASSERT_NE(grown, nullptr) << n;
        EXPECT_GE(m.xSize(grown), 2 * n + 5) << n;
        EXPECT_TRUE(Holds(grown, std::size_t(n), static_cast<unsigned char>(n))) << n;
        void* shrunk = m.xRealloc(grown, n / 3 + 1);
        ASSERT_NE(shrunk, nullptr) << n;
        EXPECT_GE(m.xSize(shrunk), n / 3 + 1) << n;
        EXPECT_TRUE(Holds(shrunk, std::size_t(n / 3 + 1), static_cast<unsigned char>(n))) << n;
        m.xFree(shrunk);
    }
    m.xFree(nullptr);
}

TEST(SqliteMemory, TheLibraryOfTheProcessAllocatesThroughIt)
{
    EXPECT_TRUE(dbengine::SetUpSqlite());
    // Blocks of up to 4 KB come in sizes of powers of two.
    void* p = sqlite3_malloc(100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(sqlite3_msize(p), 128u);
    sqlite3_free(p);
}

TEST(SqliteMemory, FreedBlocksAreKeptOnlyUpToTheBound)
{
    const sqlite3_mem_methods& m = SqliteMemoryMethods();
    std::vector<void*> blocks;
    for (int i = 0; i < 40000; ++i) blocks.push_back(m.xMalloc(48));
    for (void* p : blocks) m.xFree(p);
    blocks.clear();
    for (int i = 0; i < 3000; ++i) blocks.push_back(m.xMalloc(3000));
    for (void* p : blocks) m.xFree(p);
    // Nine sizes of blocks (16 bytes to 4 KB), each kept up to the bound.
    EXPECT_LE(dbengine::SqliteMemoryKeptBytes(), 9 * dbengine::kSqliteMemoryKeptPerSize);
    EXPECT_GE(dbengine::SqliteMemoryKeptBytes(), 2 * dbengine::kSqliteMemoryKeptPerSize - 4096);
}

// Connections on several threads at once write values of every size; the
// sqlite3 client reads back each file as written.
TEST(SqliteMemory, ConnectionsOnSeveralThreadsKeepEveryValue)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    constexpr int kThreads = 4, kRows = 1500;
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const QByteArray file = QDir(dir.path()).filePath(QStringLiteral("t%1.db").arg(t)).toUtf8();
            for (int round = 0; round < 3; ++round) {
                sqlite3* db = nullptr;
                if (sqlite3_open(file.constData(), &db) != SQLITE_OK) {
                    ++failures[t];
                    sqlite3_close(db);
                    return;
                }
                sqlite3_exec(db, "create table if not exists v (n integer, s text, b blob); begin", nullptr, nullptr,
                             nullptr);
                sqlite3_stmt* st = nullptr;
                sqlite3_prepare_v2(db, "insert into v values (?, ?, ?)", -1, &st, nullptr);
                for (int i = 0; i < kRows / 3; ++i) {
                    const int n = round * (kRows / 3) + i;
                    const std::string s(std::size_t(n * 37 % 5000), char('a' + n % 26));
                    const std::vector<unsigned char> b(std::size_t(n * 53 % 9000), static_cast<unsigned char>(n));
                    sqlite3_bind_int(st, 1, n);
                    sqlite3_bind_text(st, 2, s.data(), int(s.size()), SQLITE_TRANSIENT);
                    sqlite3_bind_blob(st, 3, b.data(), int(b.size()), SQLITE_TRANSIENT);
                    if (sqlite3_step(st) != SQLITE_DONE) ++failures[t];
                    sqlite3_reset(st);
                }
                sqlite3_finalize(st);
                sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
                sqlite3_close(db);
            }
        });
    }
    for (auto& th : threads) th.join();
    std::int64_t textBytes = 0, blobBytes = 0, sum = 0;
    for (int n = 0; n < kRows; ++n) {
        textBytes += n * 37 % 5000;
        blobBytes += n * 53 % 9000;
        sum += n;
    }
    const QString expected = QStringLiteral("%1|%2|%3|%4|1").arg(kRows).arg(sum).arg(textBytes).arg(blobBytes);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], 0) << t;
        QString out;
        const QString file = QDir(dir.path()).filePath(QStringLiteral("t%1.db").arg(t));
        // Every text is its row's letter and every blob its row's byte, repeated.
        ASSERT_EQ(testenv::RunCommand(
                      QStringLiteral("sqlite3 '") + file +
                          QStringLiteral("' \"select count(*), sum(n), sum(length(s)), sum(length(b)), "
                                         "min(length(replace(s, char(97 + n % 26), '')) = 0 and "
                                         "length(replace(hex(b), printf('%02X', n % 256), '')) = 0) from v\""),
                      &out),
                  0)
            << out.toStdString();
        EXPECT_EQ(out.trimmed(), expected) << t;
    }
}

// Each thread keeps the blocks it frees, also blocks another thread took, and
// gives them back to the C library when it ends, so no thread's blocks stay
// behind it.
TEST(SqliteMemory, EachThreadKeepsItsFreedBlocksAndGivesThemBackWhenItEnds)
{
    const sqlite3_mem_methods& m = SqliteMemoryMethods();
    std::vector<void*> fromMain;
    for (int i = 0; i < 1000; ++i) fromMain.push_back(m.xMalloc(200));
    const std::size_t mainKept = dbengine::SqliteMemoryKeptBytes();
    std::size_t keptInThread = 0, keptAtStart = 0;
    std::size_t inUseWhileKept = 0;
    std::thread worker([&] {
        keptAtStart = dbengine::SqliteMemoryKeptBytes();
        for (void* p : fromMain) m.xFree(p);
        std::vector<void*> own;
        for (int i = 0; i < 20000; ++i) own.push_back(m.xMalloc(48));
        for (void* p : own) m.xFree(p);
        keptInThread = dbengine::SqliteMemoryKeptBytes();
        inUseWhileKept = mallinfo2().uordblks;
    });
    worker.join();
    EXPECT_EQ(keptAtStart, 0u);
    // 1,000 blocks of 256 bytes and the bound of the 64-byte blocks.
    EXPECT_EQ(keptInThread, 1000 * 256 + dbengine::kSqliteMemoryKeptPerSize);
    EXPECT_EQ(dbengine::SqliteMemoryKeptBytes(), mainKept);
    // The ended thread's kept blocks are no longer held.
    EXPECT_GE(inUseWhileKept - mallinfo2().uordblks, keptInThread);
}

// Run in a fresh process by the test below (SARN_SQLITE_FIRST names what
// starts SQLite there): the library takes its settings only before it
// starts, so each engine must make them before its first SQLite call.
TEST(SqliteSetUpChild, DISABLED_WhatStartsTheLibrary)
{
    const QByteArray first = qgetenv("SARN_SQLITE_FIRST");
    ASSERT_FALSE(first.isEmpty()) << "run by EveryEngineSetsTheLibraryUpBeforeItsFirstUse";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("t.db"));
    bool expectSettings = true;
    if (first == "sqlite") {
        dbengine::TSqliteFileParams params;
        params.fileName = file;
        dbengine::ConnectSqliteFile(params).reset();
    } else if (first == "desktable") {
        sqlite3_close(desktable::OpenFolder(dir.path(), QStringLiteral("dBase IV")));
    } else if (first == "odbc") {
        dbengine::ConnectOdbc(QStringLiteral("Driver=SQLite3;Database=") + file + QLatin1Char(';')).reset();
    } else {
        // The control: SQLite started by a caller that did not set it up.
        ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);
        expectSettings = false;
    }
    EXPECT_EQ(dbengine::SetUpSqlite(), expectSettings);
    void* p = sqlite3_malloc(100);
    ASSERT_NE(p, nullptr);
    // The program's allocator hands out 128 bytes for 100; SQLite's own, fewer.
    EXPECT_EQ(sqlite3_msize(p) == 128u, expectSettings) << sqlite3_msize(p);
    sqlite3_free(p);
}

TEST(SqliteSetUp, EveryEngineSetsTheLibraryUpBeforeItsFirstUse)
{
    for (const char* first : {"sqlite", "desktable", "odbc", "control"}) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SARN_TEST_SQLITE_AS_STARTED"), QStringLiteral("1"));
        env.insert(QStringLiteral("SARN_SQLITE_FIRST"), QString::fromLatin1(first));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=SqliteSetUpChild.DISABLED_WhatStartsTheLibrary"),
                     QStringLiteral("--gtest_also_run_disabled_tests")});
        ASSERT_TRUE(child.waitForFinished(120000)) << first;
        const QString out = QString::fromUtf8(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << first << "\n" << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << first << "\n" << out.toStdString();
    }
}
