/*
 * Packs the cells of a table into one text buffer, noting where each row starts and where each
 * cell ends. Ends are counted from the latest row start, so BeginRow has to come before any cell.
 * Cells then arrive singly or as one separated line that is split in place.
 */
#include "exporttable.h"

#include <QStringEncoder>

#include <cstring>

void TExportTable::BeginRow()
{
    m_rowStarts.push_back(m_text.size());
}

void TExportTable::EndCell()
{
    // Relative to the row, so 32 bits are enough however large the whole buffer grows.
    m_ends.push_back(quint32(m_text.size() - m_rowStarts.back()));
    m_text.append('\0');
}

void TExportTable::AddCell(QStringView text)
{
    // At most three UTF-8 bytes per UTF-16 unit; encoded in place, no temporary.
    const qsizetype at = m_text.size();
    m_text.resize(at + text.size() * 3);
    QStringEncoder enc(QStringEncoder::Utf8);
    char *end = enc.appendToBuffer(m_text.data() + at, text);
    m_text.truncate(end - m_text.constData());
    EndCell();
}

void TExportTable::Reserve(qsizetype rows, qsizetype bytes)
{
    m_rowStarts.reserve(rows);
    m_ends.reserve(rows * ColCount());
    if (bytes > m_text.capacity())
        m_text.reserve(bytes);
}

bool TExportTable::SplitRow(qsizetype at, char sep)
{
    Q_ASSERT(uchar(sep) < 0x80);
    // An ASCII separator is no part of another character's UTF-8 bytes: it becomes the NUL
    // that ends its cell.
    const qsizetype first = m_ends.size();
    const qsizetype start = m_rowStarts.back();
    char *const row = m_text.data() + start;
    char *p = m_text.data() + at;
    char *const end = m_text.data() + m_text.size();
    while (char *s = static_cast<char *>(std::memchr(p, sep, size_t(end - p)))) {
        *s = '\0';
        m_ends.push_back(quint32(s - row));
        p = s + 1;
    }
    // The last value has no separator behind it, hence the 1: "a,b,c" yields ends 1 and 3 in the
    // loop and 5 from EndCell. On a mismatch text and ends are cut back, but the row stays begun.
    if (m_ends.size() - first + 1 != ColCount()) {
        m_ends.resize(first);
        m_text.truncate(at);
        return false;
    }
    EndCell();
    return true;
}

bool TExportTable::IsWholeNumber(QByteArrayView text)
{
    qsizetype i = !text.isEmpty() && text[0] == '-' ? 1 : 0;
    const qsizetype digits = text.size() - i;
    // The digit count is tested first, so "" and "-" never reach text[i]. The zero test passes "0"
    // and refuses "007" and "-0".
    if (digits < 1 || digits > 15 || (text[i] == '0' && (digits > 1 || i == 1)))
        return false;
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}
