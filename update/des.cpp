/*
 * Turns text into DES ciphertext characters or hexadecimal digits, and back. The text is cut into
 * groups of eight characters, each giving its low byte; a group is loaded into a 64-bit word with
 * the first byte on top, run through sixteen rounds and stored again in the same byte order.
 * TDesBlock derives its round keys once, in the constructor, and one routine serves both
 * directions, differing only in the order of those keys. The hexadecimal routines wrap the plain
 * ones. No state passes from block to block, so equal blocks under one key give equal output.
 */
#include "des.h"

namespace {

// FIPS 46-3 tables. Bit positions count from 1 at the most significant bit, as published.
// clang-format off
constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

// The inverse of kIP: kIP moves input bit 58 to place 1, and entry 58 here is 1, which moves it
// back.
constexpr uint8_t kFP[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                             38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                             36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                             34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

// Widens 32 bits to 48: each group of six holds four bits and their neighbour on either side,
// wrapping at the ends, so the first group is 32, 1, 2, 3, 4, 5.
constexpr uint8_t kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                            12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                            22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// Leaves out positions 8, 16 and so on up to 64, the lowest bit of each key byte. Keys that differ
// only there, such as '0' (0x30) and '1' (0x31) in one place, give the same round keys.
constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                              23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                              41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                              44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// The steps add up to 28, the width of a key half, so after the last round both halves are back
// where they began.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};
// clang-format on

// Picks bits of an inWidth-bit value by a 1-based table, first entry to the top bit.
template <size_t N> uint64_t Permute(uint64_t in, int inWidth, const uint8_t (&table)[N])
{
    // Entry t reads the bit inWidth - t places above the lowest, so entry 58 of a 64-bit value is
    // fetched by a shift of 6. Entries must lie within 1 to inWidth, or the shift count leaves its
    // valid range. The result fills the low N bits.
    uint64_t out = 0;
    for (size_t i = 0; i < N; ++i)
        out = (out << 1) | ((in >> (inWidth - table[i])) & 1u);
    return out;
}

uint32_t Feistel(uint32_t r, uint64_t subkey)
{
    // The 32 bits are widened to 48 so that they match the round key bit for bit.
    const uint64_t x = Permute(r, 32, kE) ^ subkey;
    uint32_t s = 0;
    for (int i = 0; i < 8; ++i) {
        // The first pass shifts by 42 and takes the top six of the 48 bits, the last shifts by 0.
        const unsigned six = unsigned(x >> (42 - 6 * i)) & 0x3F;
        // Outer bits choose the row, inner four the column.
        const unsigned row = ((six & 0x20) >> 4) | (six & 1);
        const unsigned col = (six >> 1) & 0x0F;
        // The bits 011011 give row 1 and column 13, entry 29, which in the first box is 5. Pushing
        // four bits in each time leaves the first box's result on top, as kP expects.
        s = (s << 4) | kS[i][row * 16 + col];
    }
    return uint32_t(Permute(s, 32, kP));
}

uint64_t Load(const std::array<uint8_t, 8> &b)
{
    uint64_t v = 0;
    for (uint8_t c : b)
        v = (v << 8) | c;
    return v;
}

std::array<uint8_t, 8> Store(uint64_t v)
{
    std::array<uint8_t, 8> b{};
    for (int i = 7; i >= 0; --i) {
        // The cast keeps the lowest byte, so filling from the last index down puts the top byte
        // first and mirrors Load.
        b[size_t(i)] = uint8_t(v);
        v >>= 8;
    }
    return b;
}

// Takes the low byte of the first eight UTF-16 units. Later characters have no effect on the key,
// and units with the same low byte, such as U+0041 and U+0141, count as equal.
std::array<uint8_t, 8> KeyBytes(const QString &key)
{
    std::array<uint8_t, 8> k{}; // a short key is lengthened with zero bytes
    for (int i = 0; i < 8 && i < key.size(); ++i)
        k[size_t(i)] = uint8_t(key.at(i).unicode() & 0xFF);
    return k;
}

// The caller must make sure that eight characters follow from pos on; both loops that use this
// check or pad the length first. Only the low byte of a character enters the block, so characters
// up to U+00FF are the ones a round trip restores.
std::array<uint8_t, 8> BlockAt(const QString &text, qsizetype pos)
{
    std::array<uint8_t, 8> b{};
    for (int i = 0; i < 8; ++i)
        b[size_t(i)] = uint8_t(text.at(pos + i).unicode() & 0xFF);
    return b;
}

void Append(QString &out, const std::array<uint8_t, 8> &b)
{
    for (uint8_t c : b)
        out += QChar(char16_t(c));
}

int HexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    // Lies below every digit value, so one test for a negative number finds a bad character.
    return -1;
}

} // namespace

TDesBlock::TDesBlock(const std::array<uint8_t, 8> &key)
{
    // The 56 chosen key bits form two halves of 28, c from the upper and d from the lower ones.
    const uint64_t cd = Permute(Load(key), 64, kPC1);
    uint32_t c = uint32_t(cd >> 28) & 0x0FFFFFFF;
    uint32_t d = uint32_t(cd) & 0x0FFFFFFF;
    for (int i = 0; i < 16; ++i) {
        const int s = kShifts[i];
        // Rotates within 28 bits: what leaves at the top returns at the bottom, and the mask
        // removes the surplus. Without it, bits of d would run into c when the halves are joined
        // below. The rotation carries on from round to round, so the order of the loop matters.
        c = ((c << s) | (c >> (28 - s))) & 0x0FFFFFFF;
        d = ((d << s) | (d >> (28 - s))) & 0x0FFFFFFF;
        m_subkeys[size_t(i)] = Permute((uint64_t(c) << 28) | d, 56, kPC2);
    }
}

uint64_t TDesBlock::Crypt(uint64_t block, bool decrypt) const
{
    const uint64_t ip = Permute(block, 64, kIP);
    uint32_t l = uint32_t(ip >> 32);
    uint32_t r = uint32_t(ip);
    for (int i = 0; i < 16; ++i) {
        // Decryption runs the same rounds with the keys reversed: its first round takes key 15 and
        // undoes the last round of encryption.
        const uint64_t k = m_subkeys[size_t(decrypt ? 15 - i : i)];
        // Worked out before l is overwritten, since it needs the old value of both halves.
        const uint32_t next = l ^ Feistel(r, k);
        l = r;
        r = next;
    }
    // The halves are swapped once more before the final permutation.
    return Permute((uint64_t(r) << 32) | l, 64, kFP);
}

std::array<uint8_t, 8> TDesBlock::Encrypt(const std::array<uint8_t, 8> &block) const
{
    return Store(Crypt(Load(block), false));
}

std::array<uint8_t, 8> TDesBlock::Decrypt(const std::array<uint8_t, 8> &block) const
{
    return Store(Crypt(Load(block), true));
}

QString DesEncrypt(const QString &text, const QString &key)
{
    // Padding consists of U+0000 and is stripped on decryption, so a text ending in that character
    // could not be told from its padding.
    if (!text.isEmpty() && text.back() == QChar(u'\0'))
        throw EDesError("Error: the last char is NULL char.");
    const TDesBlock des(KeyBytes(key));
    QString padded = text;
    // Eleven characters grow to sixteen; eight stay eight, and an empty text stays empty and
    // yields an empty result.
    while (padded.size() % 8 != 0)
        padded += QChar(u'\0');
    QString out;
    out.reserve(padded.size());
    for (qsizetype pos = 0; pos < padded.size(); pos += 8)
        Append(out, des.Encrypt(BlockAt(padded, pos)));
    return out;
}

QString DesDecrypt(const QString &text, const QString &key)
{
    const TDesBlock des(KeyBytes(key));
    QString out;
    out.reserve(text.size());
    // With 20 characters the blocks at 0 and 8 are decrypted and the last four characters are left
    // out.
    for (qsizetype pos = 0; pos + 8 <= text.size(); pos += 8)
        Append(out, des.Decrypt(BlockAt(text, pos)));
    while (!out.isEmpty() && out.back() == QChar(u'\0'))
        out.chop(1);
    return out;
}

QString DesEncryptHex(const QString &text, const QString &key)
{
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    const QString bytes = DesEncrypt(text, key);
    QString out;
    out.reserve(bytes.size() * 2);
    for (const QChar c : bytes) {
        // Append stores one byte per character, so two digits always suffice: 0xA7 becomes "A7".
        out += QChar(kHex[(c.unicode() >> 4) & 0x0F]);
        out += QChar(kHex[c.unicode() & 0x0F]);
    }
    return out;
}

QString DesDecryptHex(const QString &hex, const QString &key)
{
    QString bytes;
    bytes.reserve(hex.size() / 2);
    // "ABC" yields the single byte 0xAB.
    for (qsizetype pos = 0; pos + 2 <= hex.size(); pos += 2) {
        const int hi = HexDigit(hex.at(pos));
        const int lo = HexDigit(hex.at(pos + 1));
        if (hi < 0 || lo < 0)
            throw EDesError("Error: not a Hex String");
        // At most 15 * 16 + 15 = 255, so every character holds one byte, the form DesDecrypt
        // reads.
        bytes += QChar(char16_t(hi * 16 + lo));
    }
    return DesDecrypt(bytes, key);
}
