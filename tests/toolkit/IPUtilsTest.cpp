#include "IPUtils.h"

#include <QStringList>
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
