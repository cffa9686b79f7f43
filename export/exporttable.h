#pragma once
// The export data of one keyword as a table of cells, for the writers that keep every value
// in a cell of its own (.xlsx, CSV): unlike the tab-separated lines of the .xls data set, a
// value holding a tab or a line break stays one cell, and numeric fields are marked.
//
// The cells are kept as UTF-8, each followed by a NUL in its row's buffer, so that C
// writers take them without a copy; 200,000 records of 28 fields fit in about 100 MB.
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
    qsizetype RowCount() const { return m_rows.size(); }

    // Room for rows records, when their number is known beforehand.
    void Reserve(qsizetype rows);
    // One record: call BeginRow, then AddCell once per column.
    void BeginRow();
    void AddCell(QStringView text);
    // Or, after BeginRow, every cell of the record at once: line holds the values separated
    // by sep. Returns false, adding nothing, when it does not hold one value per column.
    bool AddRow(QStringView line, char16_t sep);

    // The UTF-8 text of a cell; data()[size()] is a NUL.
    QByteArrayView Cell(qsizetype row, int col) const
    {
        const qsizetype at = row * ColCount() + col;
        const qsizetype start = col == 0 ? 0 : qsizetype(m_ends[at - 1]) + 1;
        return QByteArrayView(m_rows[row]).sliced(start, qsizetype(m_ends[at]) - start);
    }

    // Plain decimal of 1 to 15 digits with an optional minus sign, no leading zero, no "-0":
    // a double holds it exactly and it reads back as the same text. A numeric field's value
    // that is not one (the database keeps what it was given) is written as text.
    static bool IsWholeNumber(QByteArrayView text);

private:
    QList<QByteArray> m_rows;
    QList<quint32> m_ends; // per cell, row-major: offset of its NUL within its row
};
