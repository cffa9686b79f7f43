/*
 * Escapes control characters for output, with one shared test deciding both whether a value needs
 * work and which characters change.
 */
#include "termtext.h"

namespace {

bool IsControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

} // namespace

QString TerminalText(const QString &value, QStringView keep)
{
    if (!HasControlChars(value))
        return value;
    QString out;
    out.reserve(value.size() + 12);
    for (const QChar ch : value) {
        const char16_t c = ch.unicode();
        if (!IsControl(c) || keep.contains(ch)) {
            out += ch;
            continue;
        }
        static constexpr char hex[] = "0123456789abcdef";
        out += u"\\x";
        // Two digits are enough because control characters end at U+009F: ESC, 0x1b, gives 1 and
        // then b.
        out += QLatin1Char(hex[c >> 4]);
        out += QLatin1Char(hex[c & 0xf]);
    }
    return out;
}

bool HasControlChars(QStringView text)
{
    for (const QChar c : text)
        if (IsControl(c.unicode()))
            return true;
    return false;
}
