/*
 * Reads a file into memory under a size limit, with the descriptor closed on each way out by its
 * owner. The checks use fstat on the open descriptor, not the path, so they concern the very file
 * that is read even if the name is replaced meanwhile.
 */
#include "BoundedFile.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FileDescriptor::~FileDescriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FileDescriptor::close()
{
    const int fd = m_fd;
    // Cleared before the result is known, so the destructor cannot close the number again after it
    // may have been reused.
    m_fd = -1;
    return ::close(fd) == 0;
}

BoundedRead readBoundedFile(const std::filesystem::path& file, std::size_t limit)
{
    BoundedRead result;
    // The error is an argument, so errno is saved before the descriptor's destructor can change
    // it; partial bytes are dropped.
    const auto fail = [&result](BoundedRead::Status status, int error) {
        result.status = status;
        result.error = error;
        result.bytes.clear();
        return std::move(result);
    };
    // O_NONBLOCK: a FIFO in the file's place must not hang the program; fstat then refuses it.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0)
        return fail(BoundedRead::Status::CannotOpen, errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return fail(BoundedRead::Status::Failed, errno);
    if (!S_ISREG(st.st_mode))
        return fail(BoundedRead::Status::NotRegular, S_ISDIR(st.st_mode) ? EISDIR : 0);
    if (static_cast<std::uintmax_t>(st.st_size) > limit)
        return fail(BoundedRead::Status::TooLarge, 0);
    result.bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0)
            return result;
        if (n < 0) {
            // A signal interrupted the read before any data came; it is simply repeated.
            if (errno == EINTR)
                continue;
            return fail(BoundedRead::Status::Failed, errno);
        }
        result.bytes.append(buffer, static_cast<std::size_t>(n));
        if (result.bytes.size() > limit)
            return fail(BoundedRead::Status::TooLarge, 0); // grew while being read
    }
}
