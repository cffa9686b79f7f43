#include "exporttable.h"

#include <QStringEncoder>
#include <QVarLengthArray>

void TExportTable::BeginRow()
{
    // The previous row is complete: give back what encoding reserved for it.
    if (!m_rows.isEmpty())
        m_rows.back().squeeze();
    m_rows.emplace_back();
}

void TExportTable::AddCell(QStringView text)
{
    QByteArray &row = m_rows.back();
    // At most three UTF-8 bytes per UTF-16 unit; encoded in place, no temporary.
    const qsizetype at = row.size();
    row.resize(at + text.size() * 3 + 1);
    QStringEncoder enc(QStringEncoder::Utf8);
    char *end = enc.appendToBuffer(row.data() + at, text);
    *end = '\0';
    row.truncate(end - row.data() + 1);
    m_ends.push_back(quint32(end - row.data()));
}

void TExportTable::Reserve(qsizetype rows)
{
    m_rows.reserve(rows);
    m_ends.reserve(rows * ColCount());
}

bool TExportTable::AddRow(QStringView line, char16_t sep)
{
    Q_ASSERT(sep < 0x80);
    // Encoded on the stack, then copied once into a row of its exact size.
    QVarLengthArray<char, 2048> buf(line.size() * 3 + 1);
    QStringEncoder enc(QStringEncoder::Utf8);
    char *const begin = buf.data();
    char *const end = enc.appendToBuffer(begin, line);
    *end = '\0';
    // A separator below 0x80 is one byte of UTF-8 and no part of another character's bytes:
    // it becomes the NUL that ends its cell.
    const qsizetype first = m_ends.size();
    const char s = char(sep);
    for (char *p = begin; p < end; ++p) {
        if (*p == s) {
            *p = '\0';
            m_ends.push_back(quint32(p - begin));
        }
    }
    m_ends.push_back(quint32(end - begin));
    if (m_ends.size() - first != ColCount()) {
        m_ends.resize(first);
        return false;
    }
    m_rows.back() = QByteArray(begin, end - begin + 1);
    return true;
}

bool TExportTable::IsWholeNumber(QByteArrayView text)
{
    qsizetype i = !text.isEmpty() && text[0] == '-' ? 1 : 0;
    const qsizetype digits = text.size() - i;
    if (digits < 1 || digits > 15 || (text[i] == '0' && (digits > 1 || i == 1)))
        return false;
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}
