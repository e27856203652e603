#pragma once
// The local files and folders the user copied, as the server sees them: one FileDescriptor per
// file and folder (a folder before what it holds, names relative to the copied item's parent
// with backslashes), and their contents by index. Only what is listed here is ever read: an
// index beyond the list, or a folder, gets nothing.
//
// Walking: folders recursively. A link that was copied itself is read as the file it points to;
// links inside a copied folder are left out, since what they point to was not copied (a folder
// from an archive may well hold a link to ~/.ssh), and a link to a folder could loop. Anything
// that is neither a file nor a folder (pipes, devices, sockets) is left out, since reading one
// could block. An entry whose relative name exceeds the format's 259 characters is left out with
// what it holds. Files inside folders are opened without following a link that replaced them
// after the walk.

#include "FileDescriptors.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

class LocalFileList
{
public:
    // 50000 records are a 29 MB list: about as much as one clipboard answer should carry.
    static constexpr std::size_t maxEntries = 50000;
    // The most one File Contents answer carries; a larger request gets this much (the server
    // asks again for the rest).
    static constexpr std::uint32_t maxRead = 8 * 1024 * 1024;

    explicit LocalFileList(const QStringList& paths);
    ~LocalFileList();
    LocalFileList(const LocalFileList&) = delete;
    LocalFileList& operator=(const LocalFileList&) = delete;

    // More than maxEntries: the list is refused as a whole.
    bool tooMany() const { return m_tooMany; }
    std::vector<FileDescriptor> descriptors() const;
    std::size_t count() const { return m_entries.size(); }

    // The size of file `index`; nothing for a folder or an index not listed.
    std::optional<std::uint64_t> size(std::uint32_t index) const;
    // Up to `bytes` (at most maxRead) from `offset` on; short at the end of the file, empty past
    // it. Nothing for a folder, an index not listed, or a file that cannot be read.
    std::optional<QByteArray> read(std::uint32_t index, std::uint64_t offset, std::uint32_t bytes);

private:
    struct Entry
    {
        QString localPath;
        FileDescriptor descriptor;
        bool followLink = false;
    };

    // copied: the user copied this path itself (a link there is followed).
    void addTree(const QString& localPath, const QString& name, bool copied);
    void add(const QString& localPath, const QString& name, bool directory, std::uint64_t size,
             std::int64_t modified, bool followLink);

    std::vector<Entry> m_entries;
    bool m_tooMany = false;
    // The file last read stays open: the server reads one file in many pieces.
    std::uint32_t m_openIndex = 0;
    int m_openFd = -1;
};
