#pragma once
// The reason codes of the control's OnDisconnected event, as the remote desktop control
// documents them. The session side picks one (from FreeRDP's error state); the widget side
// explains it to the user.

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
