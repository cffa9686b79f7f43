/*
 * Checks a zip archive's entries and unpacks it below a given folder. CheckEntries goes through
 * all names and attributes first and builds the list that the later steps work from, so one bad
 * entry refuses the whole archive. CheckZipData stops there and reports the target paths for an
 * archive in memory. UnpackZip goes on to Expand, which runs twice over the same list: first only
 * counting the output against the limits, then writing the files.
 */
#include "upzip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>

#include <zip.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

struct TZipDeleter
{
    void operator()(zip_t *z) const { zip_discard(z); } // read only: nothing to write back
};
using TZipArchive = std::unique_ptr<zip_t, TZipDeleter>;

struct TZipFileDeleter
{
    void operator()(zip_file_t *f) const { zip_fclose(f); }
};
using TZipFile = std::unique_ptr<zip_file_t, TZipFileDeleter>;

struct Entry
{
    zip_uint64_t index;
    zip_uint64_t packed; // compressed size
    QString name;        // cleaned, "/"-separated, relative
    bool dir;
    zip_uint32_t unixMode; // permission bits when the entry carries them, else 0
};

// The Unix file mode lies in the upper 16 bits of an entry's external attributes; these octal
// values pick out its file type and the type of a symbolic link.
constexpr zip_uint32_t kUnixTypeMask = 0170000;
constexpr zip_uint32_t kUnixLink = 0120000;

// Returns false so that a caller can set the message and leave in one statement; error may be
// null.
bool Fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

// The entry's name as a safe relative path, or an empty text when it must be refused.
QString SafeName(const QString &raw)
{
    QString name = raw;
    // Done before the tests, so that "..\x" is split into steps and refused just like "../x".
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')))
        return {};
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':')) // a drive letter
        return {};
    if (name.contains(QChar(u'\0')))
        return {};
    const QStringList steps = name.split(QLatin1Char('/'));
    // Only a whole step of ".." is refused; a name such as "a..b" passes.
    for (const QString &s : steps)
        if (s == ".."_L1)
            return {};
    return name;
}

// Every entry checked before anything is written; entries gets what is to be written.
bool CheckEntries(zip_t *zip, const QString &root, QList<Entry> &entries, QString *error)
{
    const QDir rootDir(root);
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = zip_uint64_t(i);
        const char *rawName = zip_get_name(zip, index, ZIP_FL_ENC_GUESS);
        if (!rawName)
            return Fail(error, u"unreadable entry name"_s);
        const QString raw = QString::fromUtf8(rawName);
        const QString name = SafeName(raw);
        if (name.isEmpty())
            return Fail(error, u"entry outside the folder: "_s + raw);
        zip_uint8_t opsys = 0;
        zip_uint32_t attr = 0;
        if (zip_file_get_external_attributes(zip, index, 0, &opsys, &attr) != 0)
            return Fail(error, u"unreadable entry attributes: "_s + raw);
        // A link could lead a later entry of the same archive out of the folder, so none is
        // accepted.
        if (opsys == ZIP_OPSYS_UNIX && ((attr >> 16) & kUnixTypeMask) == kUnixLink)
            return Fail(error, u"entry is a link: "_s + raw);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip, index, 0, &st) != 0)
            return Fail(error, u"unreadable entry: "_s + raw);
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            return Fail(error, u"entry is encrypted: "_s + raw);
        // Belt and braces: the cleaned target must lie below the folder.
        const QString target = QDir::cleanPath(rootDir.absoluteFilePath(name));
        // The added slash matters: with the root "/a/b", the path "/a/bc/x" would pass a bare
        // prefix test. A name such as "." that cleans to the root itself is refused too.
        if (!target.startsWith(root + QLatin1Char('/')))
            return Fail(error, u"entry outside the folder: "_s + raw);
        // A mode of 0100755 leaves 0755; entries from other systems get 0 and so no executable
        // bits.
        const zip_uint32_t mode = opsys == ZIP_OPSYS_UNIX ? (attr >> 16) & 0777 : 0;
        const zip_uint64_t packed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
        // A final slash marks a folder, which is why SafeName leaves it in place.
        entries.push_back({index, packed, name, name.endsWith(QLatin1Char('/')), mode});
    }
    return true;
}

QString RootOf(const QString &destDir)
{
    // Cleaning also drops a trailing slash, which the prefix test in CheckEntries relies on.
    return QDir::cleanPath(QFileInfo(destDir).absoluteFilePath());
}

} // namespace

bool CheckZipData(const QByteArray &archive, const QString &destDir, QStringList *targets,
                  QString *error)
{
    zip_error_t zerr;
    zip_error_init(&zerr);
    // The 0 tells libzip not to free the buffer. The source only points into archive, which
    // outlives it here.
    zip_source_t *src =
        zip_source_buffer_create(archive.constData(), zip_uint64_t(archive.size()), 0, &zerr);
    if (!src) {
        zip_error_fini(&zerr);
        return Fail(error, u"cannot read the archive"_s);
    }
    TZipArchive zip(zip_open_from_source(src, ZIP_RDONLY, &zerr));
    if (!zip) {
        // A successful open hands the source over to the archive; after a failed one it is still
        // ours to free.
        zip_source_free(src);
        // Read before zip_error_fini, which releases the error's contents.
        const int code = zip_error_code_zip(&zerr);
        zip_error_fini(&zerr);
        return Fail(error, u"cannot open the archive (libzip error %1)"_s.arg(code));
    }
    zip_error_fini(&zerr);
    const QString root = RootOf(destDir);
    QList<Entry> entries;
    if (!CheckEntries(zip.get(), root, entries, error))
        return false;
    // Targets are appended to the caller's list, folders included, and only once every entry has
    // passed.
    if (targets) {
        const QDir rootDir(root);
        for (const Entry &e : entries)
            *targets << QDir::cleanPath(rootDir.absoluteFilePath(e.name));
    }
    return true;
}

namespace {

// Expands every entry, counting what it produces against the limits; with write, into
// the files below root.
bool Expand(zip_t *zip, const QList<Entry> &entries, const QString &root, bool write,
            const TUnzipLimits &limits, QString *error)
{
    const QDir rootDir(root);
    qint64 total = 0;
    for (const Entry &e : entries) {
        const QString target = QDir::cleanPath(rootDir.absoluteFilePath(e.name));
        if (e.dir) {
            if (write && !QDir().mkpath(target))
                return Fail(error, u"cannot create folder "_s + target);
            // Folders have no content to expand and do not count against the limits.
            continue;
        }
        // An archive need not list a folder before the files in it, or at all.
        if (write && !QDir().mkpath(QFileInfo(target).absolutePath()))
            return Fail(error, u"cannot create folder for "_s + target);
        TZipFile in(zip_fopen_index(zip, e.index, 0));
        if (!in)
            return Fail(error, u"cannot read entry "_s + e.name);
        // Written beside the target and renamed over it: a file of the same name is
        // replaced, never written through.
        QSaveFile out(target);
        if (write && !out.open(QIODevice::WriteOnly))
            return Fail(error, u"cannot write "_s + target);
        qint64 produced = 0;
        char buf[65536];
        for (;;) {
            const zip_int64_t n = zip_fread(in.get(), buf, sizeof buf);
            if (n < 0)
                return Fail(error, u"cannot read entry "_s + e.name);
            if (n == 0)
                break;
            // Counts the bytes really produced, not the size the archive states.
            produced += n;
            total += n;
            if (produced > limits.entry)
                return Fail(error, u"entry expands past %1 bytes: "_s.arg(limits.entry) + e.name);
            if (total > limits.total)
                return Fail(error, u"archive expands past %1 bytes"_s.arg(limits.total));
            // With a ratio of 100, an entry of 1,000 packed bytes may produce 100,000. The test
            // applies only past ratioFrom, so small files that compress very well still pass. A
            // packed size of 0, also used when none is stated, counts as 1.
            if (produced > limits.ratioFrom &&
                produced > qint64(qMax<zip_uint64_t>(e.packed, 1)) * limits.ratio)
                return Fail(error, u"entry expands more than %1:1: "_s.arg(limits.ratio) + e.name);
            if (write && out.write(buf, n) != n)
                return Fail(error, u"cannot write "_s + target);
        }
        // The counting pass never opens out, so it leaves the disk untouched.
        if (!write)
            continue;
        // Until this point the target keeps its old content; any earlier return drops the
        // temporary file.
        if (!out.commit())
            return Fail(error, u"cannot write "_s + target);
        // Keep the executable bits: the updater itself may come in this package.
        if (e.unixMode & 0111)
            QFile::setPermissions(target, QFile::permissions(target) | QFile::ExeOwner |
                                              QFile::ExeGroup | QFile::ExeOther);
    }
    return true;
}

} // namespace

bool UnpackZip(const QString &zipFile, const QString &destDir, QString *error,
               const TUnzipLimits &limits)
{
    int err = 0;
    TZipArchive zip(zip_open(QFile::encodeName(zipFile).constData(), ZIP_RDONLY, &err));
    if (!zip)
        return Fail(error, u"cannot open the archive (libzip error %1)"_s.arg(err));

    const QString root = RootOf(destDir);
    QList<Entry> entries;
    if (!CheckEntries(zip.get(), root, entries, error))
        return false;
    // A damaged entry or an exceeded limit ends the first pass before anything is written. A write
    // error in the second pass leaves the files already committed in place.
    return Expand(zip.get(), entries, root, false, limits, error) &&
           Expand(zip.get(), entries, root, true, limits, error);
}
