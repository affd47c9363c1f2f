#include "SafeFile.h"

#include "SarnError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>

namespace {

QByteArray Pattern(qsizetype size, char salt)
{
    QByteArray b(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) b[i] = char((i * 31 + salt) & 0xFF);
    return b;
}

// What writing `bytes` at `at` makes of `file`.
void WriteAt(QByteArray& file, qint64 at, const QByteArray& bytes)
{
    if (at + bytes.size() > file.size()) file.resize(at + bytes.size());
    std::copy(bytes.cbegin(), bytes.cend(), file.begin() + at);
}

QByteArray ReadAll(const QString& name)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

}  // namespace

// A large output is handed to the disk while it is written; what a writer
// writes afterwards over earlier parts (a header finished at the end, a row
// taken back) must still be in the file, and nothing of the file may be lost
// or doubled whatever the size of the writes.
TEST(OutputFile, LargeFileWithRewritesKeepsEveryByte)
{
    struct TCase {
        const char* name;
        qsizetype pieceSize;  // the size of each write
        qsizetype total;      // bytes written in order
        qint64 rewriteAt;     // where the writer seeks back to
    };
    const TCase cases[] = {
        {"small pieces, header rewritten", 256 * 1024, 40 * 1024 * 1024 + 123, 0},
        {"one piece larger than the hand-over size", 9 * 1024 * 1024 + 7, 30 * 1024 * 1024, 0},
        {"rewrite inside a part already handed over", 1024 * 1024, 24 * 1024 * 1024 + 5, 3 * 1024 * 1024 + 17},
        {"rewrite just behind the end", 512 * 1024, 20 * 1024 * 1024, 20 * 1024 * 1024 - 100},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = dir.filePath(QStringLiteral("out.bin"));
        const QByteArray body = Pattern(c.total, 'a');
        const QByteArray patch = Pattern(300, 'z');
        const QByteArray tail = Pattern(12345, 't');
        {
            TOutputFile out(name);
            out.Open();
            QFile* d = out.Device();
            for (qsizetype at = 0; at < c.total; at += c.pieceSize) {
                const qsizetype n = std::min(c.pieceSize, c.total - at);
                ASSERT_EQ(d->write(body.constData() + at, n), n);
            }
            ASSERT_TRUE(d->seek(c.rewriteAt));
            ASSERT_EQ(d->write(patch), patch.size());
            ASSERT_TRUE(d->seek(c.total));
            ASSERT_EQ(d->write(tail), tail.size());
            out.Commit();
        }
        QByteArray expected = body;
        WriteAt(expected, c.rewriteAt, patch);
        WriteAt(expected, c.total, tail);
        const QByteArray got = ReadAll(name);
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
    }
}

// A write the system refuses (here: beyond the process's file size limit,
// as a full disk refuses it) is reported, by the write or at the latest by
// the commit, for a large file as for a small one; the previous file stays
// as it was and nothing unfinished is left beside it.
TEST(OutputFile, RefusedWriteIsReportedAndThePreviousFileStays)
{
    struct TCase {
        const char* name;
        qsizetype total;
        rlim_t limit;
    };
    const TCase cases[] = {
        {"large file, refused after some pieces", 8 * 1024 * 1024, 3 * 1024 * 1024},
        {"small file", 500 * 1024, 100 * 1024},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("out.bin"));
    const QByteArray previous = Pattern(1000, 'p');
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        {
            QFile f(name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(f.write(previous), previous.size());
        }
        struct rlimit low = saved;
        low.rlim_cur = c.limit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
        bool reported = false;
        QString why;
        {
            TOutputFile out(name);
            out.Open();
            const QByteArray body = Pattern(c.total, 'b');
            for (qsizetype at = 0; at < c.total && !reported; at += 256 * 1024) {
                const qsizetype n = std::min<qsizetype>(256 * 1024, c.total - at);
                reported = out.Device()->write(body.constData() + at, n) != n;
            }
            if (reported) {
                EXPECT_TRUE(out.Failed());
            }
            try {
                out.Commit();
            } catch (const ESarnError& e) {
                reported = true;
                why = e.Message();
            }
        }
        ::setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_TRUE(reported);
        if (!why.isEmpty()) {
            EXPECT_TRUE(why.startsWith(QStringLiteral("Cannot write file"))) << why.toStdString();
        }
        EXPECT_TRUE(ReadAll(name) == previous);
        EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden).isEmpty());
    }
    ::sigaction(SIGXFSZ, &old, nullptr);
}
