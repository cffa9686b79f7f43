#pragma once
// The export data of one keyword as a table of cells, for the writers that keep every value
// in a cell of its own (.xlsx, CSV): unlike the tab-separated lines of the .xls data set, a
// value holding a tab or a line break stays one cell, and numeric fields are marked.
//
// The cells are kept as UTF-8, each followed by a NUL, all in one buffer, so that C writers
// take them without a copy and a table of many records costs a few allocations, not one
// per record; 200,000 records of 28 fields fit in about 60 MB.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QStringList>

class TExportTable
{
public:
    QStringList Titles;  // one per column, in position order
    QList<bool> Numeric; // per column: a whole-number field, written as numbers

    int ColCount() const { return int(Titles.size()); }
    qsizetype RowCount() const { return m_rowStarts.size(); }

    // Room for rows records and bytes of text in all, when known beforehand: growing a large
    // table step by step copies it again and again.
    void Reserve(qsizetype rows, qsizetype bytes = 0);
    // One record: call BeginRow, then AddCell once per column.
    void BeginRow();
    void AddCell(QStringView text);
    // Or, after BeginRow, every cell of the record at once: fill(QByteArray &text) appends
    // to text the UTF-8 values separated by sep, an ASCII character. Returns false, adding
    // nothing, when they are not one value per column.
    template <typename Fill> bool AddRowWith(Fill &&fill, char sep)
    {
        const qsizetype at = m_text.size();
        fill(m_text);
        return SplitRow(at, sep);
    }

    // The UTF-8 text of a cell; data()[size()] is a NUL.
    QByteArrayView Cell(qsizetype row, int col) const
    {
        const qsizetype at = row * ColCount() + col;
        const qsizetype start = col == 0 ? 0 : qsizetype(m_ends[at - 1]) + 1;
        return QByteArrayView(m_text.constData() + m_rowStarts[row] + start,
                              qsizetype(m_ends[at]) - start);
    }

    // Plain decimal of 1 to 15 digits with an optional minus sign, no leading zero, no "-0":
    // a double holds it exactly and it reads back as the same text. A numeric field's value
    // that is not one (the database keeps what it was given) is written as text.
    static bool IsWholeNumber(QByteArrayView text);

private:
    void EndCell(); // the NUL after the text just appended
    bool SplitRow(qsizetype at, char sep);

    QByteArray m_text;            // every cell's text and NUL, record after record
    QList<qsizetype> m_rowStarts; // per record: where its first cell starts in m_text
    QList<quint32> m_ends;        // per cell, row-major: offset of its NUL within its record
};
