#pragma once
// The clipboard's list of files (the registered format "FileGroupDescriptorW"): a count, then one
// fixed 592-byte record per file or folder with its flags, attributes, times, 64-bit size and a
// name of at most 259 UTF-16 units. Names are relative paths with backslashes between folders;
// a folder comes before what is in it. The contents travel separately, by index into this list
// (File Contents requests).

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

struct FileDescriptor
{
    // As on the wire: relative, backslashes between folders. From a server: anything at all.
    QString name;
    bool directory = false;
    // Nothing when the record does not say (FD_FILESIZE unset).
    std::optional<std::uint64_t> size;
    // Windows FILETIME (100 ns since 1601), when the record says.
    std::optional<std::uint64_t> lastWrite;
};

namespace FileDescriptors {

inline constexpr std::size_t recordBytes = 592;
// cFileName: 260 UTF-16 units with the terminating null.
inline constexpr int maxNameUnits = 259;
inline constexpr const char* formatName = "FileGroupDescriptorW";

// Nothing when the data is too short for the count it gives or the count exceeds maxEntries
// (checked before anything is allocated). A name runs to its first null or the record's end.
std::optional<std::vector<FileDescriptor>> read(const std::uint8_t* data, std::size_t size,
                                                std::size_t maxEntries);
// Names longer than maxNameUnits must not be passed (they are cut).
QByteArray write(const std::vector<FileDescriptor>& files);

// The FILETIME of a moment given in milliseconds since 1970 (UTC).
std::uint64_t fileTime(std::int64_t msecsSinceEpoch);

} // namespace FileDescriptors
