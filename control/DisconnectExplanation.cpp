/*
 * Finds the code in a fixed table by linear search and puts it after the matching text. A code
 * without a row still gets a general line that carries its number, so an unexpected reason stays
 * identifiable.
 */
#include "DisconnectExplanation.h"

#include <array>

using namespace DisconnectReason;

QString explainDisconnect(int reason)
{
    struct Line
    {
        int reason;
        const char* text;
    };
    static constexpr std::array lines{
        Line{NoInfo, "连接已结束，原因不明"},
        Line{RemoteByServer, "服务器断开了连接"},
        Line{DnsLookupFailed, "无法解析服务器名称，请检查服务器地址"},
        Line{OutOfMemory, "内存不足，无法继续连接"},
        Line{ConnectionTimedOut, "连接超时，服务器没有响应"},
        Line{SocketConnectFailed, "无法连接到服务器，请检查地址、端口以及服务器是否已开启远程桌面"},
        Line{HostNotFound, "找不到服务器"},
        Line{SocketSendFailed, "向服务器发送数据失败"},
        Line{SocketRecvFailed, "从服务器接收数据失败"},
        Line{InvalidSecurityData, "安全数据无效"},
        Line{InternalError, "内部错误"},
        Line{InvalidServerSecurityData, "服务器的安全数据无效"},
        Line{TimeoutOccurred, "服务器等待登录超时"},
        Line{CertificateUnpackFailed, "无法解析服务器证书"},
        Line{LogonFailed, "登录失败：用户名或密码被拒绝"},
        Line{LicenseNegotiationFailed, "远程桌面授权协商失败"},
        Line{SocketClosed, "与服务器的连接已关闭"},
        Line{SecurityError, "安全连接失败，无法验证服务器或建立加密通道"},
        Line{LicensingTimeout, "远程桌面授权超时"},
        Line{EncryptionError, "加密错误"},
        Line{DecryptionError, "解密错误"},
        Line{DecompressionError, "解压缩错误"},
    };
    // These two have no row, so without this check they would be reported as an abnormal end.
    if (reason == Local || reason == RemoteByUser)
        return {};
    for (const auto& line : lines) {
        // The first arg() fills %1 with the text and the second fills %2 with the number, so 2308
        // ends in "（代码 2308）".
        if (line.reason == reason)
            return QStringLiteral("%1（代码 %2）").arg(QString::fromUtf8(line.text)).arg(reason);
    }
    return QStringLiteral("连接异常结束（代码 %1）").arg(reason);
}
