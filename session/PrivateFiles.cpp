/*
 * Creates a folder and named files in it, then narrows their permissions to the owner, logging
 * failures instead of returning them.
 */
#include "PrivateFiles.h"

#include "SessionLog.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void preparePrivateFolder(const QString& folder, const QStringList& files)
{
    if (!QDir().mkpath(folder)) {
        qCWarning(lcSession) << "cannot make" << folder;
        return;
    }
    const QByteArray path = QFile::encodeName(folder);
    // mkpath leaves an existing folder's mode alone, so it is set here; parents keep theirs.
    if (::chmod(path.constData(), S_IRWXU) != 0)
        qCWarning(lcSession) << "cannot restrict" << folder;
    for (const QString& name : files) {
        const QByteArray file = QFile::encodeName(folder + QLatin1Char('/') + name);
        // O_NOFOLLOW: a link planted in the folder's place is not followed into another file.
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                              S_IRUSR | S_IWUSR);
        // Only this name is skipped; the remaining files are still handled.
        if (fd < 0) {
            qCWarning(lcSession) << "cannot open" << name << "in" << folder;
            continue;
        }
        // The mode given to open counts only for a new file.
        if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0)
            qCWarning(lcSession) << "cannot restrict" << name;
        ::close(fd);
    }
}
