#include "exporttable.h"

#include <QStringEncoder>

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
