// The updater's archive comes from the network (signed, but the check must hold on its
// own). Any bytes in as an archive: no accepted entry resolves outside the program folder,
// read with '/' or with '\' as the separator, and no link is accepted.
#include "upzip.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

const std::filesystem::path kRoot = "/qarvelo-fuzz/program";

void Check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_upzip: %s\n", what);
        std::abort();
    }
}

// Whether the path lies strictly below the program folder, resolved lexically.
bool Below(const std::filesystem::path &p)
{
    const std::filesystem::path rel = p.lexically_normal().lexically_relative(kRoot);
    if (rel.empty() || rel == ".")
        return false;
    return *rel.begin() != "..";
}

// An entry name that would land outside the folder on Linux or on Windows.
bool Escapes(std::string name)
{
    for (char &c : name) {
        if (c == '\\')
            c = '/';
    }
    if (name.empty() || name.front() == '/')
        return true;
    if (name.size() >= 2 && name[1] == ':')
        return true;
    return !Below(kRoot / name);
}

struct ArchiveDeleter
{
    void operator()(zip_t *z) const { zip_discard(z); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray archive(reinterpret_cast<const char *>(data), qsizetype(size));
    QStringList targets;
    const bool accepted =
        CheckZipData(archive, QString::fromStdString(kRoot.string()), &targets, nullptr);
    if (!accepted)
        return 0;

    for (const QString &t : targets)
        Check(Below(std::filesystem::path(t.toStdString())), "a target outside the folder");

    // The entries read on their own: an accepted archive holds none that escapes or links.
    zip_error_t zerr;
    zip_error_init(&zerr);
    zip_source_t *src = zip_source_buffer_create(data, size, 0, &zerr);
    Check(src != nullptr, "no zip source");
    std::unique_ptr<zip_t, ArchiveDeleter> zip(zip_open_from_source(src, ZIP_RDONLY, &zerr));
    zip_error_fini(&zerr);
    if (!zip) {
        zip_source_free(src);
        Check(false, "accepted an archive that does not open");
    }
    const zip_int64_t n = zip_get_num_entries(zip.get(), 0);
    Check(n == targets.size(), "not every entry has a target");
    for (zip_int64_t i = 0; i < n; ++i) {
        const char *name = zip_get_name(zip.get(), zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        Check(name != nullptr, "accepted an unreadable name");
        Check(!Escapes(name), "accepted an entry that resolves outside the folder");
        zip_uint8_t opsys = 0;
        zip_uint32_t attr = 0;
        Check(zip_file_get_external_attributes(zip.get(), zip_uint64_t(i), 0, &opsys, &attr) == 0,
              "accepted unreadable attributes");
        Check(!(opsys == ZIP_OPSYS_UNIX && ((attr >> 16) & 0170000) == 0120000), "accepted a link");
    }
    return 0;
}
