#include "pkgsign.h"

#include <openssl/evp.h>

#include <memory>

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
    auto r =
        QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!r || r.decoded.size() != size)
        return false;
    out = r.decoded;
    return true;
}

} // namespace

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
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(sig.constData()),
                            size_t(sig.size()),
                            reinterpret_cast<const unsigned char *>(data.constData()),
                            size_t(data.size())) == 1;
}
