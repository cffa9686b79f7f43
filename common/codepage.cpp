#include "codepage.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <vector>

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

// GB18030's two-byte characters: a lead byte 0x81-0xFE and a trail byte 0x40-0x7E or
// 0x80-0xFE, each pair one character of the Basic Multilingual Plane on its own, whatever
// stands around it. Their UTF-8 is looked up here, taken once from the ICU converter that
// FromDb uses, so that both give the same text. An entry is the UTF-8 bytes in its low three
// bytes and their count in the top one; 0 sends the text the slow way.
class TDbPairs
{
public:
    TDbPairs() : m_utf8(126 * 256, 0)
    {
        QByteArray pairs;
        pairs.reserve(126 * 190 * 2);
        for (int lead = 0x81; lead <= 0xFE; ++lead)
            for (int trail = 0x40; trail <= 0xFE; ++trail)
                if (trail != 0x7F) {
                    pairs.append(char(lead));
                    pairs.append(char(trail));
                }
        QStringDecoder dec("GB18030");
        const QString all = dec.decode(pairs);
        const bool oneEach = !dec.hasError() && all.size() == pairs.size() / 2;
        for (qsizetype i = 0; i < pairs.size(); i += 2) {
            const auto lead = quint8(pairs[i]);
            const auto trail = quint8(pairs[i + 1]);
            char16_t u;
            if (oneEach) {
                u = all.at(i / 2).unicode();
            } else {
                dec.resetState();
                const QString one = dec.decode(QByteArrayView(pairs).sliced(i, 2));
                if (one.size() != 1)
                    continue;
                u = one.at(0).unicode();
            }
            // A replacement character or a half of a pair is left to the converter.
            if (u < 0x80 || u == 0xFFFD || (u >= 0xD800 && u < 0xE000))
                continue;
            quint32 e;
            if (u < 0x800)
                e = (2u << 24) | (quint32(0xC0 | (u >> 6)) << 8) | (0x80 | (u & 0x3F));
            else
                e = (3u << 24) | (quint32(0xE0 | (u >> 12)) << 16) |
                    (quint32(0x80 | ((u >> 6) & 0x3F)) << 8) | (0x80 | (u & 0x3F));
            m_utf8[size_t((lead - 0x81) * 256 + trail)] = e;
        }
    }

    // The pair's entry, 0 when it is none.
    quint32 At(quint8 lead, quint8 trail) const
    {
        return lead >= 0x81 && lead <= 0xFE ? m_utf8[size_t((lead - 0x81) * 256 + trail)] : 0;
    }

private:
    std::vector<quint32> m_utf8;
};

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

void AppendDbAsUtf8(QByteArray &out, QByteArrayView bytes)
{
    static const TDbPairs pairs;
    const qsizetype at = out.size();
    const qsizetype len = bytes.size();
    out.resize(at + 3 * len); // a two-byte character takes at most three
    const auto *p = reinterpret_cast<const quint8 *>(bytes.data());
    char *w = out.data() + at;
    for (qsizetype i = 0; i < len;) {
        if (p[i] < 0x80) {
            *w++ = char(p[i++]);
            continue;
        }
        const quint32 e = i + 1 < len ? pairs.At(p[i], p[i + 1]) : 0;
        if (e == 0) {
            // A four-byte character or a broken sequence: the converter decides, on the whole
            // text, as FromDb does.
            out.truncate(at);
            out.append(FromDb(bytes.data(), len).toUtf8());
            return;
        }
        if (e >> 24 == 2) {
            *w++ = char(e >> 8);
            *w++ = char(e);
        } else {
            *w++ = char(e >> 16);
            *w++ = char(e >> 8);
            *w++ = char(e);
        }
        i += 2;
    }
    out.truncate(w - out.constData());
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
