// Update replies are hexadecimal DES ciphertext from the network. Any bytes in, read as
// the update reads a reply body (one character per byte): the hex test and the deciphered
// text equal what OpenSSL's DES gives on the same bytes, and any text enciphers to upper-case
// hex that OpenSSL agrees with and that deciphers back.
#include "des.h"

#include <QByteArray>
#include <QString>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

void Check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_des: %s\n", what);
        std::abort();
    }
}

EVP_CIPHER *g_des = nullptr;

// DES-ECB over whole blocks, no padding.
QByteArray OpenSslDes(const QByteArray &key8, const QByteArray &data, bool encrypt)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    QByteArray out(data.size() + 16, '\0');
    int n = 0, m = 0;
    const bool ok =
        ctx &&
        EVP_CipherInit_ex(ctx, g_des, nullptr,
                          reinterpret_cast<const unsigned char *>(key8.constData()), nullptr,
                          encrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
        EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &n,
                         reinterpret_cast<const unsigned char *>(data.constData()),
                         int(data.size())) == 1 &&
        EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + n, &m) == 1;
    EVP_CIPHER_CTX_free(ctx);
    Check(ok, "OpenSSL DES failed");
    out.truncate(n + m);
    return out;
}

// The key as the cipher takes it: the low bytes of the first 8 code units, zero-filled.
QByteArray KeyBytes(const QString &key)
{
    QByteArray k(8, '\0');
    for (int i = 0; i < 8 && i < key.size(); ++i)
        k[i] = char(key.at(i).unicode() & 0xFF);
    return k;
}

QByteArray LowBytes(const QString &text)
{
    QByteArray b;
    b.reserve(text.size());
    for (const QChar c : text)
        b.append(char(c.unicode() & 0xFF));
    return b;
}

QByteArray DropTrailingZeros(QByteArray b)
{
    while (!b.isEmpty() && b.back() == '\0')
        b.chop(1);
    return b;
}

bool IsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Single DES lives in OpenSSL 3's legacy provider.
    if (!OSSL_PROVIDER_load(nullptr, "legacy") || !OSSL_PROVIDER_load(nullptr, "default"))
        Check(false, "OpenSSL legacy provider missing");
    g_des = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
    Check(g_des != nullptr, "OpenSSL has no DES-ECB");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // First byte: key length (0..15 code units, longer keys use their first 8); the key's
    // code units come from the next bytes, the rest is the text.
    // Replies and requests are a few hundred digits; longer inputs only slow the search.
    if (size == 0 || size > 1024)
        return 0;
    const size_t keyLen = std::min<size_t>(data[0] & 0x0F, size - 1);
    const QByteArray keyRaw(reinterpret_cast<const char *>(data + 1), qsizetype(keyLen));
    const QByteArray body(reinterpret_cast<const char *>(data + 1 + keyLen),
                          qsizetype(size - 1 - keyLen));
    const QString key = QString::fromLatin1(keyRaw);
    const QByteArray key8 = KeyBytes(key);

    // The body as a reply: every complete pair must be two hex digits.
    bool hex = true;
    for (qsizetype i = 0; i + 1 < body.size(); i += 2)
        hex = hex && IsHex(body[i]) && IsHex(body[i + 1]);
    QString plain;
    bool refused = false;
    try {
        plain = DesDecryptHex(QString::fromLatin1(body), key);
    } catch (const EDesError &e) {
        refused = true;
        Check(QByteArray(e.what()) == "Error: not a Hex String", "wrong message for bad hex");
    }
    Check(refused == !hex, "hex test differs");
    if (hex) {
        QByteArray bytes = QByteArray::fromHex(body.left(body.size() & ~qsizetype(1)));
        bytes.truncate(bytes.size() & ~qsizetype(7)); // an incomplete block is ignored
        const QByteArray expected = DropTrailingZeros(OpenSslDes(key8, bytes, false));
        Check(QString::fromLatin1(expected) == plain, "deciphered text differs from OpenSSL");
    }

    // The body as text to encipher; the UTF-8 reading gives code units above U+00FF too.
    for (const QString &text : {QString::fromLatin1(body), QString::fromUtf8(body)}) {
        QString cipher;
        try {
            cipher = DesEncryptHex(text, key);
        } catch (const EDesError &e) {
            Check(!text.isEmpty() && text.back() == QChar(u'\0'),
                  "refused a text not ending in NUL");
            Check(QByteArray(e.what()) == "Error: the last char is NULL char.",
                  "wrong message for a last NUL");
            continue;
        }
        Check(text.isEmpty() || text.back() != QChar(u'\0'), "enciphered a text ending in NUL");
        QByteArray padded = LowBytes(text);
        padded.append(QByteArray((8 - padded.size() % 8) % 8, '\0'));
        Check(cipher.toLatin1() == OpenSslDes(key8, padded, true).toHex().toUpper(),
              "ciphertext differs from OpenSSL");
        const QString expected = QString::fromLatin1(DropTrailingZeros(padded));
        Check(DesDecryptHex(cipher, key) == expected, "cipher, hex, decipher is no round trip");
        Check(DesDecryptHex(cipher.toLower(), key) == expected, "lower-case hex reads otherwise");
        Check(DesDecrypt(DesEncrypt(text, key), key) == expected, "byte form is no round trip");
    }
    return 0;
}
