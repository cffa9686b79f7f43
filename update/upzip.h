#pragma once
// Unpacking the updater's package into the program folder.
#include <QByteArray>
#include <QString>
#include <QStringList>

// What an archive may expand to, counted on the bytes its entries actually produce (never
// on the sizes its headers claim).
struct TUnzipLimits
{
    qint64 total = qint64(512) << 20; // all entries together
    qint64 entry = qint64(256) << 20; // one entry
    qint64 ratio = 100;               // an entry's bytes per compressed byte...
    qint64 ratioFrom = 64 << 10;      // ...once it has produced this many
};

// Extracts every entry of the ZIP file into destDir, keeping its folders and replacing
// files of the same name. Every entry is checked before anything is written: a name that
// is absolute, has a ".." step, or an entry that is a link rejects the whole archive, and
// so does an archive that expands past the limits (every entry is expanded once without
// writing, and the writing stops there too).
// False when the archive is rejected or cannot be read or written; error says why.
bool UnpackZip(const QString &zipFile, const QString &destDir, QString *error = nullptr,
               const TUnzipLimits &limits = {});

// The same check on an archive held in memory, writing nothing: the files and folders
// UnpackZip would write (absolute, cleaned) go to targets. False when it would refuse.
bool CheckZipData(const QByteArray &archive, const QString &destDir, QStringList *targets,
                  QString *error = nullptr);
