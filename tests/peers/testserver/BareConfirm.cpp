#include "BareConfirm.h"

#include <winpr/synch.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testserver {
namespace {

// A TPKT-framed X.224 Connection Request can be longer than this only through a huge routing
// token; no client under test sends one.
constexpr std::size_t requestLimit = 4096;

// TPKT (version 3, length 11) + X.224 Connection Request: length indicator 6, code 0xE0,
// destination and source reference 0, class 0. No cookie, no negotiation request.
constexpr unsigned char oldClientRequest[] = {0x03, 0x00, 0x00, 0x0b, 0x06, 0xe0,
                                              0x00, 0x00, 0x00, 0x00, 0x00};
// The same framing for the Connection Confirm (code 0xD0), source reference 0x1234.
constexpr unsigned char bareConfirm[] = {0x03, 0x00, 0x00, 0x0b, 0x06, 0xd0,
                                         0x00, 0x00, 0x12, 0x34, 0x00};

bool writeAll(int fd, const unsigned char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

BareConfirm::~BareConfirm()
{
    if (m_event) {
        CloseHandle(m_event);
    }
    if (m_client >= 0) {
        close(m_client);
    }
    if (m_pairEnd >= 0) {
        close(m_pairEnd);
    }
}

bool BareConfirm::attach(int fd)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return false;
    }
    m_client = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (m_client < 0 || dup2(pair[0], fd) < 0) {
        close(pair[0]);
        close(pair[1]);
        return false;
    }
    close(pair[0]);
    m_fd = fd;
    m_pairEnd = pair[1];
    m_event = CreateFileDescriptorEvent(nullptr, FALSE, FALSE, m_client, WINPR_FD_READ);
    return m_event != nullptr;
}

bool BareConfirm::readRequest()
{
    if (m_passedOn) {
        return true;
    }
    unsigned char buffer[512];
    for (;;) {
        const ssize_t n = recv(m_client, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            m_request.insert(m_request.end(), buffer, buffer + n);
            if (m_request.size() > requestLimit) {
                return false;
            }
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            break;
        }
        return false;
    }
    if (m_request.size() < 6) {
        return true;
    }
    const std::size_t length = std::size_t{m_request[2]} << 8 | m_request[3];
    if (m_request[0] != 0x03 || length < 7 || (m_request[5] & 0xf0) != 0xe0) {
        return false;
    }
    if (m_request.size() < length) {
        return true;
    }
    // The client waits for the confirm before it sends anything more: the request is all.
    m_passedOn = true;
    return writeAll(m_pairEnd, oldClientRequest, sizeof oldClientRequest);
}

bool BareConfirm::confirm()
{
    if (m_client < 0) {
        return true;
    }
    // FreeRDP's confirm, with its negotiation response, went into the pair; it is dropped.
    unsigned char buffer[512];
    while (recv(m_pairEnd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
    // The transport waits on the descriptor number in non-blocking mode: the client's socket
    // comes back under that number, non-blocking as the pair's end was.
    const bool ok = writeAll(m_client, bareConfirm, sizeof bareConfirm) &&
                    fcntl(m_client, F_SETFL, fcntl(m_client, F_GETFL) | O_NONBLOCK) == 0 &&
                    dup2(m_client, m_fd) >= 0;
    close(m_client);
    close(m_pairEnd);
    m_client = -1;
    m_pairEnd = -1;
    return ok;
}

} // namespace testserver
