// Host-name resolution and ping (one ICMP echo request).
#pragma once

#include <QString>
#include <array>
#include <functional>

using TIPAddress = std::array<unsigned char, 4>;  // network order

// The first IPv4 address of the host (a name or a dotted address). A name
// that does not resolve gives 0.0.0.0 and false; no error reaches the caller.
bool GetIPFromHost(const QString& host, TIPAddress& address);

// How a ping was answered (for messages and tests).
enum class TPingResult {
    Reply,         // an echo reply came back in time
    Unresolved,    // the name did not resolve: nothing was sent
    NoSocket,      // no ICMP socket could be opened (datagram nor raw)
    SendFailed,
    TimedOut,
};

// Sends one echo request to the host and waits up to `timeoutMs` for its
// reply (replies of other requests are passed over). A host that does not
// resolve is unreachable and nothing is sent. The socket is an unprivileged
// ICMP datagram socket, else a raw one.
TPingResult PingHost(const QString& host, int timeoutMs);
// True when PingHost answers Reply. Goes through the ping seam below.
bool Ping(const QString& host, int timeoutMs);

// The ping seam: tests and a batch run without network install their own.
using TPingFunction = std::function<bool(const QString& host, int timeoutMs)>;
// Installs a replacement for Ping; an empty function restores the real one.
void SetPingFunction(TPingFunction f);
