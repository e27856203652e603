#pragma once
// The one place where FreeRDP's error state becomes the control's disconnect reason code (the
// codes of the remote desktop control's OnDisconnected event) and the line that explains it.

#include <QString>

#include <cstdint>

namespace DisconnectReason {
constexpr int NoInfo = 0;
constexpr int Local = 1;
constexpr int RemoteByUser = 2;
constexpr int RemoteByServer = 3;
constexpr int DnsLookupFailed = 260;
constexpr int OutOfMemory = 262;
constexpr int ConnectionTimedOut = 264;
constexpr int SocketConnectFailed = 516;
constexpr int HostNotFound = 520;
constexpr int SocketSendFailed = 772;
constexpr int SocketRecvFailed = 1028;
constexpr int InvalidSecurityData = 1030;
constexpr int InternalError = 1032;
constexpr int InvalidServerSecurityData = 1542;
constexpr int TimeoutOccurred = 1796;
constexpr int CertificateUnpackFailed = 1798;
constexpr int LogonFailed = 2055;
constexpr int LicenseNegotiationFailed = 2056;
constexpr int SocketClosed = 2308;
constexpr int SecurityError = 2310;
constexpr int LicensingTimeout = 2311;
constexpr int EncryptionError = 2822;
constexpr int DecryptionError = 3078;
constexpr int DecompressionError = 3080;
} // namespace DisconnectReason

// What a finished session reports.
struct SessionOutcome
{
    int reason = DisconnectReason::NoInfo;
    // The NTSTATUS of a refused logon (as signed 32-bit), 0 when the logon was not refused.
    std::int32_t logonError = 0;
};

// How far the connection got when it failed.
enum class SessionPhase {
    Connecting,     // before network level authentication
    Authenticating, // NLA started and did not finish
    Established,    // the session had connected
};

// lastError: freerdp_get_last_error(); errorInfo: freerdp_error_info() (the server's reason).
SessionOutcome outcomeFromFreeRdp(std::uint32_t lastError, std::uint32_t errorInfo,
                                  SessionPhase phase);

// One Simplified Chinese line saying why a session ended, with the code; empty for the reasons
// that are not failures (1, 2).
QString explainDisconnect(int reason);
