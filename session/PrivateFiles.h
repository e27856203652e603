#pragma once
// Folders and files that only their owner may read: the trust store lists every server the user
// connects to.

#include <QString>
#include <QStringList>

// Makes folder (and its parents) if needed, sets it to 0700, and creates each of files in it
// empty with mode 0600 if missing (so that FreeRDP appends to a private file rather than making
// one the umask leaves readable), or sets an existing one to 0600. Failures are logged, not
// fatal: the connection goes on as before.
void preparePrivateFolder(const QString& folder, const QStringList& files);
