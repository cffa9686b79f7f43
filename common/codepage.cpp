#include "codepage.h"

#include <QStringDecoder>
#include <QStringEncoder>

// Both code pages keep ASCII as it is, so plain ASCII text (most values) skips the ICU
// converter. The ICU-backed encodings are only reachable by name; one converter per thread
// is kept because making one costs more than converting a short value.
namespace CodePage {

namespace {

bool IsAscii(const char *p, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) >= 0x80)
            return false;
    return true;
}

bool IsAscii(const QString &s)
{
    for (const QChar c : s)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

QByteArray Encode(QStringEncoder &enc, const QString &text)
{
    if (IsAscii(text))
        return text.toLatin1();
    enc.resetState();
    return enc.encode(text);
}

QString Decode(QStringDecoder &dec, const char *bytes, qsizetype len)
{
    if (IsAscii(bytes, len))
        return QString::fromLatin1(bytes, len);
    dec.resetState();
    return dec.decode(QByteArrayView(bytes, len));
}

} // namespace

QByteArray ToDb(const QString &text)
{
    thread_local QStringEncoder enc("GB18030");
    return Encode(enc, text);
}

QString FromDb(const QByteArray &bytes) { return FromDb(bytes.constData(), bytes.size()); }

QString FromDb(const char *bytes, qsizetype len)
{
    thread_local QStringDecoder dec("GB18030");
    return Decode(dec, bytes, len);
}

QByteArray ToCell(const QString &text)
{
    thread_local QStringEncoder enc("GBK");
    return Encode(enc, text);
}

QString FromCell(const QByteArray &bytes)
{
    thread_local QStringDecoder dec("GBK");
    return Decode(dec, bytes.constData(), bytes.size());
}

} // namespace CodePage
