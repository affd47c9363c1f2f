#include "IPUtils.h"

#include "TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// True when this process may open an ICMP socket (datagram or raw).
bool CanOpenIcmpSocket()
{
    for (int type : {SOCK_DGRAM, SOCK_RAW}) {
        int fd = ::socket(AF_INET, type, IPPROTO_ICMP);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}
}  // namespace

TEST(IPUtils, GetIPFromHost)
{
    TIPAddress a{9, 9, 9, 9};
    EXPECT_TRUE(GetIPFromHost(QStringLiteral("127.0.0.1"), a));
    EXPECT_EQ(a, (TIPAddress{127, 0, 0, 1}));
    EXPECT_TRUE(GetIPFromHost(QStringLiteral("localhost"), a));
    EXPECT_EQ(a[0], 127);
    a = {9, 9, 9, 9};
    EXPECT_FALSE(GetIPFromHost(QStringLiteral("no-such-host.invalid"), a));
    EXPECT_EQ(a, (TIPAddress{0, 0, 0, 0}));
    EXPECT_FALSE(GetIPFromHost(QString(), a));
}

TEST(IPUtils, PingOfLoopbackAnswers)
{
    if (!CanOpenIcmpSocket())
        GTEST_SKIP() << "this process may open no ICMP socket (neither an unprivileged datagram one, "
                        "see net.ipv4.ping_group_range, nor a raw one, which needs CAP_NET_RAW)";
    EXPECT_EQ(PingHost(QStringLiteral("127.0.0.1"), 2000), TPingResult::Reply);
    EXPECT_TRUE(Ping(QStringLiteral("127.0.0.1"), 2000));
    // Two in a row: each waits for its own reply.
    EXPECT_TRUE(Ping(QStringLiteral("localhost"), 2000));
}

TEST(IPUtils, UnresolvableHostIsUnreachableAndNothingIsSent)
{
    EXPECT_EQ(PingHost(QStringLiteral("no-such-host.invalid"), 200), TPingResult::Unresolved);
    EXPECT_FALSE(Ping(QStringLiteral("no-such-host.invalid"), 200));
    // 0.0.0.0 resolves but is never a target (it would reach this host).
    EXPECT_EQ(PingHost(QStringLiteral("0.0.0.0"), 200), TPingResult::Unresolved);
    EXPECT_FALSE(Ping(QString(), 200));
}

TEST(IPUtils, PingSeamReplacesTheRealPing)
{
    QStringList asked;
    SetPingFunction([&](const QString& host, int timeout) {
        asked << host + QLatin1Char('/') + QString::number(timeout);
        return host == QLatin1String("up");
    });
    EXPECT_TRUE(Ping(QStringLiteral("up"), 200));
    EXPECT_FALSE(Ping(QStringLiteral("down"), 300));
    SetPingFunction({});
    EXPECT_EQ(asked, (QStringList{"up/200", "down/300"}));
    EXPECT_FALSE(Ping(QStringLiteral("no-such-host.invalid"), 100));
}

// The system's ping program as it is asked where no ICMP socket may be
// opened: stand-ins on PATH answer as the real one does (0 a reply, 1 none,
// 2 an error with its message), or not at all.
TEST(IPUtils, PingThroughTheSystemsPingProgram)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray oldPath = qgetenv("PATH");
    const QString argsFile = dir.filePath(QStringLiteral("args"));
    const struct {
        const char* label;
        const char* script;  // "" for no ping program on PATH
        TPingResult expected;
        const char* why;     // the reason given for Unchecked
    } cases[] = {
        {"a reply", "exit 0", TPingResult::Reply, ""},
        {"no reply", "exit 1", TPingResult::TimedOut, ""},
        {"an error", "echo 'ping: connect: Network is unreachable'\nexit 2", TPingResult::Unchecked,
         "/ping: ping: connect: Network is unreachable"},
        {"killed", "kill -9 $$", TPingResult::Unchecked, "/ping stopped"},
        {"a hang", "exec sleep 60", TPingResult::Unchecked, "/ping did not finish"},
        {"no program", "", TPingResult::Unchecked, "the system's ping program was not found"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const QString bin = dir.filePath(QStringLiteral("bin%1").arg(++n));
        ASSERT_TRUE(QDir().mkpath(bin));
        if (*c.script) {
            testenv::WriteFile(bin + QStringLiteral("/ping"),
                               QByteArray("#!/bin/sh\nprintf '%s\\n' \"$*\" > '") + argsFile.toUtf8() + "'\n" + c.script + "\n");
            QFile::setPermissions(bin + QStringLiteral("/ping"), QFileDevice::Permissions(0x7555));
        }
        qputenv("PATH", bin.toUtf8() + ":/usr/bin:/bin");
        if (!*c.script) qputenv("PATH", bin.toUtf8());
        QFile::remove(argsFile);
        QString why;
        QElapsedTimer t;
        t.start();
        const TPingResult r = PingWithProgram(QStringLiteral("192.0.2.7"), 250, &why);
        const qint64 took = t.elapsed();
        qputenv("PATH", oldPath);
        EXPECT_EQ(int(r), int(c.expected)) << why.toStdString();
        if (c.expected == TPingResult::Unchecked) {
            EXPECT_TRUE(why.endsWith(QLatin1String(c.why))) << why.toStdString();
        }
        if (*c.script) {
            // One request, no name look-up, the time-out in seconds.
            EXPECT_EQ(testenv::ReadFile(argsFile).trimmed().toStdString(), "-n -c 1 -W 0.250 192.0.2.7");
        }
        // A hang detector: a program that never ends is given up.
        EXPECT_LT(took, 30000);
    }
    // The real one (the program's packages bring it) answers for this host.
    QString why;
    EXPECT_EQ(int(PingWithProgram(QStringLiteral("127.0.0.1"), 2000, &why)), int(TPingResult::Reply))
        << why.toStdString();
}
