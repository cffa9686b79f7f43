#pragma once
// The request cipher of the update exchange: DES (FIPS 46-3) on single 8-byte blocks in
// electronic-codebook order, with this program's own framing of text, key, padding and
// hexadecimal form. Both ends of the exchange must frame alike, so the framing is exact.
#include <QString>

#include <array>
#include <cstdint>
#include <stdexcept>

// Raised by the routines below; what() carries the message text.
class EDesError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The block cipher itself, for one key: the sixteen round keys of the key schedule.
class TDesBlock
{
public:
    explicit TDesBlock(const std::array<uint8_t, 8> &key);
    std::array<uint8_t, 8> Encrypt(const std::array<uint8_t, 8> &block) const;
    std::array<uint8_t, 8> Decrypt(const std::array<uint8_t, 8> &block) const;

private:
    uint64_t Crypt(uint64_t block, bool decrypt) const;
    std::array<uint64_t, 16> m_subkeys{}; // 48 bits each
};

// Text in, one character per ciphertext byte out. Throws EDesError when the text ends in
// U+0000 ("Error: the last char is NULL char.").
QString DesEncrypt(const QString &text, const QString &key);
// One character per byte in; trailing U+0000 removed. An incomplete last block is ignored.
QString DesDecrypt(const QString &text, const QString &key);
// DesEncrypt written as upper-case hexadecimal digits.
QString DesEncryptHex(const QString &text, const QString &key);
// Reads hexadecimal digits of either case (a last odd digit is ignored), then DesDecrypt.
// Throws EDesError ("Error: not a Hex String") on any other character.
QString DesDecryptHex(const QString &hex, const QString &key);
