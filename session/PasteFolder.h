#pragma once
// The folder that one paste of the server's files is written into, and the one place that
// creates files from names a server chose.
//
// A name from the server is untrusted. It is cut into its folders at backslashes and slashes;
// empty parts, "." and ".." are dropped (so absolute paths, drive letters' roots and climbing
// out all end up below the folder), control and direction-changing characters become '_', and
// each part is cut to what a Linux file name holds. A name with nothing left is refused.
// Everything is created with the *at() calls below a descriptor of the folder, never following
// a symbolic link, with O_EXCL for files: a name given twice, or a file where a folder was
// named, gets " (2)", " (3)", ... and never overwrites. The folder is new (0700) and only this
// process writes into it.

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class PasteFolder
{
public:
    // The parts a name from the server becomes; empty when nothing usable is left.
    static QStringList safeParts(const QString& serverName);

    // A new folder "paste-XXXXXX" inside `parent`, which is made if missing and set to 0700.
    // Null (and logged) when either cannot be made, or `parent` is a symbolic link.
    static std::unique_ptr<PasteFolder> create(const QString& parent);
    ~PasteFolder();
    PasteFolder(const PasteFolder&) = delete;
    PasteFolder& operator=(const PasteFolder&) = delete;

    const QString& path() const { return m_path; }
    // Bytes free for us on the folder's file system.
    std::uint64_t freeBytes() const;

    // Makes a folder, or an empty file (0600), for a name from the server, with the folders it
    // lies in. Returns its number for append(), or -1 when the name is refused or creation failed.
    int add(const QString& serverName, bool directory);
    // The path (relative to the folder) that entry got.
    QString relativePath(int entry) const;
    // Appends to a file made by add(), from its start on. Runs of zeros are left as holes.
    bool append(int file, const std::uint8_t* data, std::size_t size);
    // Closes the file, which then has `size` bytes (the holes at its end included).
    bool finish(int file, std::uint64_t size);
    // The absolute paths of the entries at the top, in the order they were first named.
    QStringList topLevelPaths() const;
    // Removes the folder and everything in it; the object is of no use afterwards.
    void remove();

private:
    struct Entry
    {
        QStringList parts; // as created
        bool directory = false;
    };

    explicit PasteFolder(QString path, int descriptor);
    // The folder below ours named by parts (made where missing), as a descriptor; -1 on failure.
    int openFolder(const QStringList& sanitized, QStringList& actual);
    int openBeneath(const QStringList& parts, int flags) const;
    void closeCurrent();

    QString m_path;
    int m_root = -1;
    std::vector<Entry> m_entries;
    // Sanitised folder paths (joined with '/') and what they became.
    QHash<QString, QStringList> m_folders;
    QStringList m_topLevel;
    // The file being appended to.
    int m_current = -1;
    int m_currentFd = -1;
    std::uint64_t m_currentOffset = 0;
};
