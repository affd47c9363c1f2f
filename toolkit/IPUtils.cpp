// Resolution and ping over an ICMP socket; see IPUtils.h.
#include "IPUtils.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>

namespace {

TPingFunction& PingSeam()
{
    static TPingFunction f;
    return f;
}

uint16_t Checksum(const unsigned char* data, size_t length)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2) sum += uint32_t(data[i] << 8 | data[i + 1]);
    if (length & 1) sum += uint32_t(data[length - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

struct TSocket {
    int fd = -1;
    ~TSocket()
    {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

bool GetIPFromHost(const QString& host, TIPAddress& address)
{
    address = {0, 0, 0, 0};
    const QByteArray name = host.trimmed().toUtf8();
    if (name.isEmpty()) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(name.constData(), nullptr, &hints, &result) != 0 || !result) return false;
    bool found = false;
    for (addrinfo* a = result; a; a = a->ai_next) {
        if (a->ai_family != AF_INET || !a->ai_addr) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        std::memcpy(address.data(), &in->sin_addr.s_addr, 4);
        found = true;
        break;
    }
    freeaddrinfo(result);
    return found;
}

TPingResult PingWithProgram(const QString& address, int timeoutMs, QString* why)
{
    auto unchecked = [&](const QString& reason) {
        if (why) *why = reason;
        return TPingResult::Unchecked;
    };
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    const QString program = system.contains(QStringLiteral("PATH"))
                                ? QStandardPaths::findExecutable(QStringLiteral("ping"))
                                : QStandardPaths::findExecutable(QStringLiteral("ping"),
                                                                 {QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    if (program.isEmpty()) return unchecked(QStringLiteral("the system's ping program was not found"));
    QProcess ping;
    QProcessEnvironment env = system;
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    ping.setProcessEnvironment(env);
    ping.setProcessChannelMode(QProcess::MergedChannels);
    const int wait = timeoutMs > 0 ? timeoutMs : 1;
    // -n: no name look-up; -W: seconds to wait for the reply.
    ping.start(program, {QStringLiteral("-n"), QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"),
                         QString::number(wait / 1000.0, 'f', 3), address});
    if (!ping.waitForStarted(5000)) return unchecked(QStringLiteral("%1 could not be started").arg(program));
    if (!ping.waitForFinished(wait + 5000)) {
        ping.kill();
        ping.waitForFinished(1000);
        return unchecked(QStringLiteral("%1 did not finish").arg(program));
    }
    if (ping.exitStatus() != QProcess::NormalExit) return unchecked(QStringLiteral("%1 stopped").arg(program));
    if (ping.exitCode() == 0) return TPingResult::Reply;
    if (ping.exitCode() == 1) return TPingResult::TimedOut;
    // Its own words: the last line that says something.
    QString said;
    const QStringList lines = QString::fromLocal8Bit(ping.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines)
        if (!line.trimmed().isEmpty()) said = line.trimmed();
    return unchecked(said.isEmpty() ? QStringLiteral("%1 ended with status %2").arg(program).arg(ping.exitCode())
                                    : QStringLiteral("%1: %2").arg(program, said.left(300)));
}

TPingResult PingHost(const QString& host, int timeoutMs, QString* why)
{
    TIPAddress ip;
    if (!GetIPFromHost(host, ip)) return TPingResult::Unresolved;
    // 0.0.0.0 would mean "this host"; it is never a target.
    if (ip == TIPAddress{0, 0, 0, 0}) return TPingResult::Unresolved;

    TSocket sock;
    bool raw = false;
    sock.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (sock.fd < 0) {
        sock.fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        raw = true;
    }
    if (sock.fd < 0) {
        // An ordinary user on a system that gives it no ICMP socket: the
        // system's ping program holds the capability.
        char dotted[INET_ADDRSTRLEN] = {};
        in_addr a{};
        std::memcpy(&a.s_addr, ip.data(), 4);
        ::inet_ntop(AF_INET, &a, dotted, sizeof dotted);
        const TPingResult r = PingWithProgram(QString::fromLatin1(dotted), timeoutMs, why);
        if (r == TPingResult::Unchecked && why)
            *why = QStringLiteral("no ICMP socket may be opened by this user, and ") + *why;
        return r;
    }

    static std::atomic<uint16_t> sequence{0};
    const uint16_t seq = ++sequence;
    uint16_t id = uint16_t(::getpid() & 0xFFFF);

    sockaddr_in target{};
    target.sin_family = AF_INET;
    std::memcpy(&target.sin_addr.s_addr, ip.data(), 4);

    unsigned char packet[8] = {};
    packet[0] = ICMP_ECHO;
    packet[1] = 0;
    packet[4] = uint8_t(id >> 8);
    packet[5] = uint8_t(id);
    packet[6] = uint8_t(seq >> 8);
    packet[7] = uint8_t(seq);
    const uint16_t sum = Checksum(packet, sizeof packet);
    packet[2] = uint8_t(sum >> 8);
    packet[3] = uint8_t(sum);
    if (::sendto(sock.fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&target), sizeof target) !=
        ssize_t(sizeof packet))
        return TPingResult::SendFailed;
    if (!raw) {
        // The kernel puts the socket's own number into the identifier.
        sockaddr_in local{};
        socklen_t len = sizeof local;
        if (::getsockname(sock.fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) id = ntohs(local.sin_port);
    }

    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        pollfd p{sock.fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, left > 0 ? int(left) : 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return TPingResult::TimedOut;
        unsigned char buffer[1500];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n =
            ::recvfrom(sock.fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0) continue;
        const unsigned char* icmp = buffer;
        ssize_t length = n;
        if (raw) {
            // A raw socket gives the IP header too.
            const ssize_t header = ssize_t(buffer[0] & 0x0F) * 4;
            if (header < 20 || n < header + 8) continue;
            icmp = buffer + header;
            length = n - header;
        }
        if (length < 8) continue;
        if (std::memcmp(&from.sin_addr.s_addr, ip.data(), 4) != 0) continue;
        const uint16_t replyId = uint16_t(icmp[4] << 8 | icmp[5]);
        const uint16_t replySeq = uint16_t(icmp[6] << 8 | icmp[7]);
        if (icmp[0] == ICMP_ECHOREPLY && replyId == id && replySeq == seq) return TPingResult::Reply;
        if (clock::now() >= deadline) return TPingResult::TimedOut;
    }
}

bool Ping(const QString& host, int timeoutMs)
{
    return CheckHost(host, timeoutMs) == TPingResult::Reply;
}

TPingResult CheckHost(const QString& host, int timeoutMs, QString* why)
{
    if (PingSeam()) return PingSeam()(host, timeoutMs) ? TPingResult::Reply : TPingResult::TimedOut;
    return PingHost(host, timeoutMs, why);
}

void SetPingFunction(TPingFunction f)
{
    PingSeam() = std::move(f);
}
