// Host-name resolution and ping (one ICMP echo request). A process that may
// open no ICMP socket (an ordinary user where net.ipv4.ping_group_range
// leaves it out) asks the system's ping program, which holds the capability.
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
    Unchecked,     // no ICMP socket, and the system's ping program could not tell
};

// Sends one echo request to the host and waits up to `timeoutMs` for its
// reply (replies of other requests are passed over). A host that does not
// resolve is unreachable and nothing is sent. The socket is an unprivileged
// ICMP datagram socket, else a raw one; without either the system's ping
// program is asked (PingWithProgram). `why`, when given, receives the reason
// of an Unchecked answer.
TPingResult PingHost(const QString& host, int timeoutMs, QString* why = nullptr);
// One echo request through the system's ping program ("ping" on PATH; in
// /usr/bin or /bin when PATH is unset) to a dotted address: Reply when it
// exits 0, TimedOut when it exits 1 (no reply), Unchecked (with its message
// in `why`) when it is missing, fails to start, hangs or reports an error.
TPingResult PingWithProgram(const QString& address, int timeoutMs, QString* why = nullptr);
// True when PingHost answers Reply. Goes through the ping seam below.
bool Ping(const QString& host, int timeoutMs);
// PingHost through the ping seam: a replacement answers Reply or TimedOut.
TPingResult CheckHost(const QString& host, int timeoutMs, QString* why = nullptr);

// The ping seam: tests and a batch run without network install their own.
using TPingFunction = std::function<bool(const QString& host, int timeoutMs)>;
// Installs a replacement for Ping; an empty function restores the real one.
void SetPingFunction(TPingFunction f);
