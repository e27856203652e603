#include "SettingsFile.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    // Closing reports the last write errors of some file systems, so it is checked.
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

enum class ReadResult { Ok, Missing, Failed };

ReadResult readWhole(const fs::path& file, std::string& content)
{
    // O_NONBLOCK: a FIFO in the file's place must not hang the program.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxSettingsFileSize)
        return ReadResult::Failed;
    content.clear();
    content.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0)
            return ReadResult::Ok;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return ReadResult::Failed;
        }
        content.append(buffer, static_cast<std::size_t>(n));
        if (content.size() > static_cast<std::size_t>(kMaxSettingsFileSize))
            return ReadResult::Failed; // grew while being read
    }
}

[[noreturn]] void failWrite(const fs::path& file)
{
    throw std::runtime_error("Unable to write to " + file.string());
}

// The file that a save has to replace: the end of the chain when file is a symbolic link.
std::optional<fs::path> replacedFile(const fs::path& file)
{
    fs::path current = file;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(current, ec)))
            return current;
        const fs::path target = fs::read_symlink(current, ec);
        if (ec)
            return std::nullopt;
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return std::nullopt; // a loop of links
}

bool writeAll(int fd, std::string_view content)
{
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

std::optional<std::string> readSettingsFile(const fs::path& file)
{
    std::string content;
    if (readWhole(file, content) != ReadResult::Ok)
        return std::nullopt;
    return content;
}

std::string readSettingsFileForSave(const fs::path& file)
{
    std::string content;
    switch (readWhole(file, content)) {
    case ReadResult::Ok:
        return content;
    case ReadResult::Missing:
        return {};
    case ReadResult::Failed:
        break;
    }
    failWrite(file);
}

void replaceSettingsFile(const fs::path& file, std::string_view content)
{
    const std::optional<fs::path> target = replacedFile(file);
    if (!target)
        failWrite(file);

    mode_t mode = S_IRUSR | S_IWUSR;
    struct stat st;
    if (::stat(target->c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    else if (errno != ENOENT)
        failWrite(file);

    std::string temporary = target->string() + ".XXXXXX";
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0)
        failWrite(file);
    const bool written = ::fchmod(fd.get(), mode) == 0 && writeAll(fd.get(), content) &&
                         ::fsync(fd.get()) == 0 && fd.close() &&
                         ::rename(temporary.c_str(), target->c_str()) == 0;
    if (!written) {
        ::unlink(temporary.c_str());
        failWrite(file);
    }

    // Make the rename itself durable. The new file is in place by now, so a failure here is not
    // reported as a failed save.
    const fs::path directory = target->has_parent_path() ? target->parent_path() : fs::path(".");
    FileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
}
