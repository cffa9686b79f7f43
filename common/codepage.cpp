#include "codepage.h"

#include <QStringDecoder>
#include <QStringEncoder>

// The ICU-backed encodings are only reachable by name; converters are cheap to create
// but not thread-safe to share, so each call makes its own.
namespace CodePage {

QByteArray ToDb(const QString &text)
{
    QStringEncoder enc("GB18030");
    return enc.encode(text);
}

QString FromDb(const QByteArray &bytes)
{
    QStringDecoder dec("GB18030");
    return dec.decode(bytes);
}

QString FromDb(const char *bytes, qsizetype len)
{
    return FromDb(QByteArray::fromRawData(bytes, len));
}

QByteArray ToCell(const QString &text)
{
    QStringEncoder enc("GBK");
    return enc.encode(text);
}

QString FromCell(const QByteArray &bytes)
{
    QStringDecoder dec("GBK");
    return dec.decode(bytes);
}

} // namespace CodePage
