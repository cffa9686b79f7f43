#pragma once
// Unpacking the updater's package into the program folder.
#include <QByteArray>
#include <QString>
#include <QStringList>

// Extracts every entry of the ZIP file into destDir, keeping its folders and replacing
// files of the same name. Every entry is checked before anything is written: a name that
// is absolute, has a ".." step, or an entry that is a link rejects the whole archive.
// False when the archive is rejected or cannot be read or written; error says why.
bool UnpackZip(const QString &zipFile, const QString &destDir, QString *error = nullptr);

// The same check on an archive held in memory, writing nothing: the files and folders
// UnpackZip would write (absolute, cleaned) go to targets. False when it would refuse.
bool CheckZipData(const QByteArray &archive, const QString &destDir, QStringList *targets,
                  QString *error = nullptr);
