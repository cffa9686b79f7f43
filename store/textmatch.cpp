#include "textmatch.h"

#include <cstring>
#include <string_view>

namespace {

// Length of the GB18030 character starting at s[i]: one byte for ASCII (and for a stray
// byte), four when the second byte is a digit, else two.
std::size_t CharLen(const unsigned char *s, std::size_t i, std::size_t n)
{
    const unsigned char c = s[i];
    if (c < 0x81 || c == 0xFF || i + 1 >= n)
        return 1;
    const unsigned char d = s[i + 1];
    if (d >= 0x30 && d <= 0x39)
        return i + 3 < n ? 4 : 1;
    return 2;
}

unsigned char Fold(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

void ContainsFunc(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    const auto *needle = static_cast<const unsigned char *>(sqlite3_value_blob(argv[0]));
    const auto needleLen = static_cast<std::size_t>(sqlite3_value_bytes(argv[0]));
    for (int i = 1; i < argc; ++i) {
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL)
            continue;
        const auto *hay = static_cast<const unsigned char *>(sqlite3_value_blob(argv[i]));
        const auto hayLen = static_cast<std::size_t>(sqlite3_value_bytes(argv[i]));
        if (Gb18030Contains(hay, hayLen, needle, needleLen)) {
            sqlite3_result_int(ctx, 1);
            return;
        }
    }
    sqlite3_result_int(ctx, 0);
}

} // namespace

bool Gb18030Contains(const unsigned char *hay, std::size_t hayLen, const unsigned char *needle,
                     std::size_t needleLen)
{
    if (needleLen == 0)
        return true;
    if (!hay || !needle)
        return false;
    // Most texts do not hold the needle's bytes at all: a plain byte search rejects them
    // quickly. It can only say no when case does not matter, i.e. without Latin letters.
    bool letters = false;
    for (std::size_t k = 0; k < needleLen; k += CharLen(needle, k, needleLen))
        letters = letters || Fold(needle[k]) != needle[k] || (needle[k] >= 'a' && needle[k] <= 'z');
    if (!letters) {
        const std::string_view h(reinterpret_cast<const char *>(hay), hayLen);
        if (h.find(std::string_view(reinterpret_cast<const char *>(needle), needleLen)) ==
            std::string_view::npos)
            return false;
    }
    // Only character starts of the text are tried, and the needle is compared a whole
    // character at a time, so a match never begins or ends inside a character.
    for (std::size_t i = 0; i + needleLen <= hayLen; i += CharLen(hay, i, hayLen)) {
        std::size_t p = i, k = 0;
        while (k < needleLen) {
            const std::size_t len = CharLen(needle, k, needleLen);
            if (p + len > hayLen)
                break;
            if (len == 1) {
                if (CharLen(hay, p, hayLen) != 1 || Fold(hay[p]) != Fold(needle[k]))
                    break;
            } else if (std::memcmp(hay + p, needle + k, len) != 0) {
                break;
            }
            p += len;
            k += len;
        }
        if (k >= needleLen)
            return true;
    }
    return false;
}

int RegisterTextMatch(sqlite3 *db)
{
    return sqlite3_create_function_v2(db, "qv_contains", -1,
                                      SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                      nullptr, ContainsFunc, nullptr, nullptr, nullptr);
}
