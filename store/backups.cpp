/*
 * Turns the live database file into dated copies and decides which copies stay. The folder is the
 * only record: nothing is remembered between calls, and age and order are read from the file names
 * each time. A new backup passes through copying, checking, syncing and renaming in that order,
 * and a failure at one of these steps throws before the older backups are pruned. Pruning and the
 * decision whether a backup is due both rest on the same newest-first listing.
 */
#include "backups.h"

#include "datamanager.h"
#include "datapath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Used both to write the stamp and to read it back, so it has to agree with the digit groups in
// NamePattern. Files whose names stop matching are no longer listed, and so no longer pruned.
const QString kStampFormat = u"yyyyMMdd-HHmmss"_s;

QString FolderPath()
{
    return GetDataPath() + u"Data/backups"_s;
}

// "Data-20261218-121500.dll", or "Data-20261218-121500-2.dll" for a second one that second.
const QRegularExpression &NamePattern()
{
    static const QRegularExpression re(u"^Data-(\\d{8}-\\d{6})(?:-(\\d+))?\\.dll$"_s);
    return re;
}

// Makes the file's content reach the disk before it is given its name.
bool SyncFile(const QString &path)
{
    // Read-only access is enough for fsync, and it lets the same function open a folder, which
    // Make relies on.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Copies the database at source, as one consistent state, to a new file at path with
// SQLite's online backup, on a connection of its own (other programs go on reading meanwhile;
// another program's write in progress is waited for as a statement waits). Throws TSQLiteError
// naming path when the copy cannot be made.
void CopyDatabase(const QString &source, const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    sqlite3 *rawFrom = nullptr;
    int rc = sqlite3_open_v2(QDir::toNativeSeparators(source).toUtf8().constData(), &rawFrom,
                             SQLITE_OPEN_READONLY, nullptr);
    SqliteDb from(rawFrom);
    if (rc != SQLITE_OK)
        throw TSQLiteError(TSQLiteError::FromDb(rawFrom, rc, QString()).message(), QString(), rc,
                           QDir::toNativeSeparators(source));
    sqlite3 *raw = nullptr;
    rc = sqlite3_open_v2(native.toUtf8().constData(), &raw,
                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    SqliteDb dest(raw);
    // The error text comes from whichever connection failed, but the file named is always the
    // copy.
    const auto fail = [&](sqlite3 *on, int code) {
        const TSQLiteError e = TSQLiteError::FromDb(on, code, QString());
        throw TSQLiteError(e.message(), QString(), code, native);
    };
    if (rc != SQLITE_OK)
        fail(dest.get(), rc);
    sqlite3_backup *b = sqlite3_backup_init(dest.get(), "main", from.get(), "main");
    if (!b)
        fail(dest.get(), sqlite3_errcode(dest.get()));
    // All pages in one step: the copy is one state of the file, read under one read lock.
    for (int waited = 0;; waited += 50) {
        // This connection has no busy timeout set, so a lock returns at once and the loop does the
        // waiting, 50 ms at a time up to BusyWaitMs. Any other result ends the loop.
        rc = sqlite3_backup_step(b, -1);
        if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || waited >= TDataManager::BusyWaitMs)
            break;
        sqlite3_sleep(50);
    }
    // Finishing comes before either result is judged, because a throw before it would leak the
    // backup handle and leave the destination in use.
    const int finished = sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE)
        fail(from.get(), rc);
    if (finished != SQLITE_OK)
        fail(dest.get(), finished);
}

} // namespace

namespace Backups {

QString Folder()
{
    return QDir::toNativeSeparators(FolderPath());
}

// Files that don't match the name pattern are skipped, which keeps ".part" files out of the list.
QList<TBackup> List()
{
    QList<std::pair<int, TBackup>> found; // the second's number ("-2") beside each
    for (const QFileInfo &f : QDir(FolderPath()).entryInfoList(QDir::Files)) {
        const auto m = NamePattern().match(f.fileName());
        if (!m.hasMatch())
            continue;
        TBackup b;
        b.path = QDir::toNativeSeparators(f.absoluteFilePath());
        b.made = QDateTime::fromString(m.captured(1), kStampFormat);
        b.size = f.size();
        // A name without a number yields 0 here, so within one second the order is "-3", "-2",
        // then the plain name, newest first.
        found.append({m.captured(2).toInt(), b});
    }
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) {
        return a.second.made != b.second.made ? a.second.made > b.second.made : a.first > b.first;
    });
    QList<TBackup> out;
    for (const auto &f : std::as_const(found))
        out << f.second;
    return out;
}

void CheckFile(const QString &path)
{
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(QDir::toNativeSeparators(path).toUtf8().constData(), &raw,
                                   SQLITE_OPEN_READONLY, nullptr);
    SqliteDb db(raw);
    const QString native = QDir::toNativeSeparators(path);
    if (rc != SQLITE_OK)
        throw TSQLiteError(TSQLiteError::FromDb(raw, rc, QString()).message(), QString(), rc,
                           native);
    sqlite3_stmt *st = nullptr;
    int prc = sqlite3_prepare_v2(raw, "pragma quick_check(3)", -1, &st, nullptr);
    SqliteStmt stmt(st);
    QStringList faults;
    // A failed prepare skips the loop and is reported by the same branch as a check that broke off
    // midway.
    int step = prc == SQLITE_OK ? sqlite3_step(st) : prc;
    for (; step == SQLITE_ROW; step = sqlite3_step(st)) {
        const QString line =
            QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        if (line != u"ok"_s)
            faults << line;
    }
    if (step != SQLITE_DONE) {
        const TSQLiteError e = TSQLiteError::FromDb(raw, step, QString());
        throw TSQLiteError(u"damaged (%1)"_s.arg(e.message()), QString(), SQLITE_CORRUPT, native);
    }
    if (!faults.isEmpty())
        throw TSQLiteError(u"damaged (%1)"_s.arg(faults.join(u"; "_s)), QString(), SQLITE_CORRUPT,
                           native);
}

// Only the file name is taken from db; the copying runs on separate connections.
QString Make(TDataManager &db)
{
    const QString folder = FolderPath();
    if (!QDir().mkpath(folder))
        throw TSQLiteError(u"the backup folder cannot be made"_s, QString(), SQLITE_CANTOPEN,
                           QDir::toNativeSeparators(folder));
    // What a backup cut off before its name left.
    for (const QString &part : QDir(folder).entryList({u"*.part"_s}, QDir::Files))
        QFile::remove(folder + u'/' + part);
    const QString stamp = QDateTime::currentDateTime().toString(kStampFormat);
    QString name = u"Data-%1.dll"_s.arg(stamp);
    for (int n = 2; QFileInfo::exists(folder + u'/' + name); ++n)
        name = u"Data-%1-%2.dll"_s.arg(stamp).arg(n);
    const QString target = folder + u'/' + name;
    const QString part = target + u".part"_s;
    try {
        CopyDatabase(db.FileName(), part);
        try {
            CheckFile(part);
        } catch (const TSQLiteError &e) {
            // A page-for-page copy that reads damaged is a damaged database.
            throw TSQLiteError(e.message(), QString(), e.code(),
                               QDir::toNativeSeparators(db.FileName()));
        }
        if (!SyncFile(part))
            throw TSQLiteError(qt_error_string(errno), QString(), SQLITE_IOERR,
                               QDir::toNativeSeparators(part));
        // Both names are in the same folder, so the rename is a single step and a listing never
        // meets a half-written backup.
        if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) !=
            0)
            throw TSQLiteError(qt_error_string(errno), QString(), SQLITE_IOERR,
                               QDir::toNativeSeparators(target));
    } catch (...) {
        QFile::remove(part);
        throw;
    }
    // The result is ignored: the backup is already complete under its final name.
    SyncFile(folder); // the name itself
    const QList<TBackup> all = List();
    // The list is newest first, so with Keep at 5 and seven backups, indexes 5 and 6 are removed.
    for (qsizetype i = Keep; i < all.size(); ++i)
        QFile::remove(all.at(i).path);
    return QDir::toNativeSeparators(target);
}

QString MakeIfDue(TDataManager &db)
{
    const QList<TBackup> all = List();
    if (!all.isEmpty()) {
        const qint64 age = all.first().made.secsTo(QDateTime::currentDateTime());
        // An age of 3599 seconds skips the backup and 3600 makes one; a stamp in the future gives
        // a negative age and also makes one.
        if (age >= 0 && age < MinAgeSecs)
            return QString();
    }
    return Make(db);
}

} // namespace Backups
