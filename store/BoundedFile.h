#pragma once
// Files the program reads whole but does not trust to be small: kaldrop.ini and .rdp files. The
// size is checked before anything is allocated, and again while reading, since the file may grow.

#include <cstddef>
#include <filesystem>
#include <string>

// Owns a file descriptor.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    // Closing reports the last write errors of some file systems, so it can be checked.
    bool close();

private:
    int m_fd;
};

struct BoundedRead
{
    enum class Status {
        Ok,
        CannotOpen, // error: open's errno
        NotRegular, // a folder (error EISDIR), a FIFO, a device...
        TooLarge,   // more than the limit, at the start or while being read
        Failed,     // error: fstat's or read's errno
    };
    Status status = Status::Ok;
    int error = 0;
    std::string bytes;
};

// Reads file whole if it is a regular file of at most limit bytes. Never blocks on a FIFO.
BoundedRead readBoundedFile(const std::filesystem::path& file, std::size_t limit);
