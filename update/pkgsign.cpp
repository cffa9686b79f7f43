/*
 * Builds the statement that is signed for a package, hashes the package file, checks Ed25519
 * signatures and orders version texts. The checks answer false or empty on failure instead of
 * throwing.
 */
#include "pkgsign.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <openssl/evp.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

struct TPkeyDeleter
{
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct TMdCtxDeleter
{
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};

bool StrictBase64(const QByteArray &text, qsizetype size, QByteArray &out)
{
    // Surrounding white space is trimmed first, because strict decoding would reject a final line
    // break. The exact size is required since raw Ed25519 keys and signatures have fixed lengths;
    // out changes only on success.
    auto r =
        QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!r || r.decoded.size() != size)
        return false;
    out = r.decoded;
    return true;
}

} // namespace

QByteArray PackageStatement(const QString &program, const QString &version, qint64 size,
                            const QByteArray &sha256Hex)
{
    // The signature covers these exact bytes, so a change in order or line ends makes existing
    // signatures fail.
    return "qarvelo-update-v1\n" + program.toUtf8() + '\n' + version.toUtf8() + '\n' +
           QByteArray::number(size) + '\n' + sha256Hex;
}

QByteArray FileSha256Hex(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Fails on a read error, so a partly read file yields no hash.
    if (!hash.addData(&f))
        return {};
    return hash.result().toHex();
}

bool IsVersionText(const QString &v)
{
    // Nine digits per number keep the conversion in CompareVersions far from overflow; "1." and
    // "1.2.3.4.5" do not match.
    static const QRegularExpression form(u"^[0-9]{1,9}(\\.[0-9]{1,9}){0,3}$"_s);
    return form.match(v).hasMatch();
}

int CompareVersions(const QString &a, const QString &b)
{
    const bool va = IsVersionText(a), vb = IsVersionText(b);
    // Gives 1 when only a is readable, -1 when only b is, and 0 when neither is.
    if (!va || !vb)
        return int(va) - int(vb);
    const QStringList x = a.split(u'.'), y = b.split(u'.');
    for (qsizetype i = 0; i < qMax(x.size(), y.size()); ++i) {
        // Compared as numbers, "1.10" is newer than "1.9".
        const qint64 p = i < x.size() ? x.at(i).toLongLong() : 0;
        const qint64 q = i < y.size() ? y.at(i).toLongLong() : 0;
        if (p != q)
            return p < q ? -1 : 1;
    }
    return 0;
}

bool VerifyPackageSignature(const QByteArray &data, const QByteArray &sigText,
                            const QByteArray &pubKeyBase64)
{
    QByteArray raw, sig;
    if (!StrictBase64(pubKeyBase64, 32, raw) || !StrictBase64(sigText, 64, sig))
        return false;
    std::unique_ptr<EVP_PKEY, TPkeyDeleter> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(raw.constData()),
        size_t(raw.size())));
    std::unique_ptr<EVP_MD_CTX, TMdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!key || !ctx)
        return false;
    // Ed25519 signs the message itself: no separate digest.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only 1 means a valid signature; errors may be negative, which a plain truth test would
    // accept.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(sig.constData()),
                            size_t(sig.size()),
                            reinterpret_cast<const unsigned char *>(data.constData()),
                            size_t(data.size())) == 1;
}
