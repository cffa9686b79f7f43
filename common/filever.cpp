// GetFileVer: the file version of a Windows program file, read from the PE image itself
// (its resource tree, type RT_VERSION, the VS_FIXEDFILEINFO record), so that it works for
// "update.exe" on any system.
#include "global.h"

#include <QFile>

#include <cstdint>
#include <optional>

namespace {

// Little-endian reads at absolute file offsets. An offset outside the data gives an empty
// optional, so ReadVersion can follow offsets taken from the file without range checks of its own.
class Image
{
public:
    explicit Image(QByteArray data) : m_data(std::move(data)) {}

    std::optional<uint32_t> u32(qint64 off) const
    {
        // The offset is 64-bit, so sums of several 32-bit values from the file cannot wrap round
        // and pass this test.
        if (off < 0 || off + 4 > m_data.size())
            return std::nullopt;
        const auto *p = reinterpret_cast<const unsigned char *>(m_data.constData() + off);
        // Put together byte by byte, so neither the host's byte order nor the alignment of off
        // matters.
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    std::optional<uint16_t> u16(qint64 off) const
    {
        if (off < 0 || off + 2 > m_data.size())
            return std::nullopt;
        const auto *p = reinterpret_cast<const unsigned char *>(m_data.constData() + off);
        return uint16_t(p[0] | p[1] << 8);
    }

private:
    QByteArray m_data;
};

struct Section
{
    // va and vsize place the section in memory; rawPtr and rawSize place it in the file.
    uint32_t va, vsize, rawSize, rawPtr;
};

constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kFixedSignature = 0xFEEF04BD;
constexpr int kMaxDepthEntries = 4096;

// Follows the headers to the resource tree, then goes down its three levels (type, name, language)
// to the version record. Any read that fails or value that does not fit ends it with nullopt.
std::optional<QString> ReadVersion(const Image &img)
{
    // An empty optional compares unequal to any value, so a file too short to read fails here just
    // as a wrong signature does.
    if (img.u16(0) != uint16_t(0x5A4D)) // "MZ"
        return std::nullopt;
    const auto peOff = img.u32(0x3C);
    if (!peOff || img.u32(*peOff) != uint32_t(0x00004550)) // "PE\0\0"
        return std::nullopt;
    const qint64 coff = qint64(*peOff) + 4;
    const auto nSections = img.u16(coff + 2);
    const auto optSize = img.u16(coff + 16);
    if (!nSections || !optSize)
        return std::nullopt;
    const qint64 opt = coff + 20;
    const auto magic = img.u16(opt);
    qint64 dirs;
    // The 64-bit header has wider fields, so its data directories start 16 bytes later than in the
    // 32-bit one.
    if (magic == uint16_t(0x10B))
        dirs = opt + 96;
    else if (magic == uint16_t(0x20B))
        dirs = opt + 112;
    else
        return std::nullopt;
    // Directory entry 2 is the resource table; each entry takes 8 bytes, its address first.
    const auto resRva = img.u32(dirs + 2 * 8);
    if (!resRva || *resRva == 0)
        return std::nullopt;

    std::vector<Section> sections;
    // The section table starts where the optional header ends by its stated size, whichever header
    // kind was found.
    const qint64 secTable = opt + *optSize;
    for (int i = 0; i < *nSections; ++i) {
        const qint64 s = secTable + qint64(i) * 40;
        const auto vsize = img.u32(s + 8), va = img.u32(s + 12), raw = img.u32(s + 16),
                   ptr = img.u32(s + 20);
        if (!vsize || !va || !raw || !ptr)
            return std::nullopt;
        sections.push_back({*va, *vsize, *raw, *ptr});
    }
    // Turns an address in the loaded image into a file offset: with va 0x3000 and rawPtr 0x800,
    // address 0x3010 becomes 0x810.
    auto rvaToOff = [&](uint32_t rva) -> std::optional<qint64> {
        for (const Section &s : sections) {
            const uint32_t size = std::max(s.vsize, s.rawSize);
            // The first comparison must come before the subtraction, which is unsigned and would
            // wrap for an address below the section.
            if (rva >= s.va && rva - s.va < size)
                return qint64(s.rawPtr) + (rva - s.va);
        }
        return std::nullopt;
    };
    const auto resBase = rvaToOff(*resRva);
    if (!resBase)
        return std::nullopt;

    // Walks one directory level: the entry with the given id, or the first entry when
    // id is empty. Returns the raw OffsetToData of the entry.
    auto findEntry = [&](qint64 dir, std::optional<uint32_t> id) -> std::optional<uint32_t> {
        const auto named = img.u16(dir + 12), ids = img.u16(dir + 14);
        if (!named || !ids)
            return std::nullopt;
        const int total = *named + *ids;
        if (total > kMaxDepthEntries)
            return std::nullopt;
        for (int i = 0; i < total; ++i) {
            const qint64 e = dir + 16 + qint64(i) * 8;
            const auto name = img.u32(e), data = img.u32(e + 4);
            if (!name || !data)
                return std::nullopt;
            // A set high bit in the first field means the entry is named by a string, so it can
            // never match a numeric id.
            if (!id || (!(*name & 0x80000000u) && *name == *id))
                return *data;
        }
        return std::nullopt;
    };
    // A set high bit in the result marks a subdirectory. Its lower 31 bits count from resBase, not
    // from the directory that holds the entry.
    const auto typeEntry = findEntry(*resBase, kRtVersion);
    if (!typeEntry || !(*typeEntry & 0x80000000u))
        return std::nullopt;
    const auto nameEntry = findEntry(*resBase + (*typeEntry & 0x7FFFFFFFu), std::nullopt);
    if (!nameEntry || !(*nameEntry & 0x80000000u))
        return std::nullopt;
    const auto langEntry = findEntry(*resBase + (*nameEntry & 0x7FFFFFFFu), std::nullopt);
    if (!langEntry || (*langEntry & 0x80000000u))
        return std::nullopt;
    const qint64 dataEntry = *resBase + *langEntry;
    // Unlike the offsets inside the tree, this is an image address and has to go through rvaToOff.
    const auto dataRva = img.u32(dataEntry), dataSize = img.u32(dataEntry + 4);
    if (!dataRva || !dataSize)
        return std::nullopt;
    const auto verOff = rvaToOff(*dataRva);
    if (!verOff)
        return std::nullopt;

    // VS_VERSIONINFO: wLength, wValueLength, wType, L"VS_VERSION_INFO\0", padding to 4
    // bytes, then VS_FIXEDFILEINFO.
    const qint64 fixed = *verOff + ((6 + 32 + 3) & ~3);
    // The rounding above gives 40: 6 + 32 = 38 bytes, padded to a multiple of 4.
    const auto valueLen = img.u16(*verOff + 2);
    if (!valueLen || *valueLen < 52 || img.u32(fixed) != kFixedSignature)
        return std::nullopt;
    const auto ms = img.u32(fixed + 8);
    if (!ms)
        return std::nullopt;
    // The high word is the major number, the low word the minor: 0x00020005 gives "2.5".
    return QStringLiteral("%1.%2").arg(*ms >> 16).arg(*ms & 0xFFFF);
}

} // namespace

// Every failure, from a file that cannot be opened to one without a version record, gives "0".
QString GetFileVer(const QString &fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("0");
    // Program files of this kind are small; a cap keeps a huge file from being read whole.
    constexpr qint64 kMaxImage = 256ll * 1024 * 1024;
    if (f.size() > kMaxImage)
        return QStringLiteral("0");
    const Image img(f.readAll());
    return ReadVersion(img).value_or(QStringLiteral("0"));
}
