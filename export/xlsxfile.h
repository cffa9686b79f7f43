#pragma once
// TXlsxFile: the thread that writes an export table to an .xlsx file through libxlsxwriter:
// one sheet named after the keyword, a bold, frozen title row with an auto-filter over the
// columns, column widths fitted to the titles and the values. Whole numbers of numeric
// fields are number cells; every other value is a string cell, never a formula.
#include "tablewriter.h"

#include <QString>

class TXlsxFile : public TTableWriter
{
    Q_OBJECT
public:
    TXlsxFile(TExportHandle phandle, const QString &FileName, const QString &Keyword,
              TExportTable table);

    static constexpr qsizetype MaxRecords = 1048575; // rows 2..1,048,576 under the titles
    static constexpr qsizetype MaxCellChars = 32767; // the format's limit for a cell text

    // The keyword as a sheet name: at most 31 characters, none of []:*?/\ (each becomes
    // "_"), no apostrophe first or last, not the reserved "History"; "Sheet1" when nothing
    // is left.
    static QString SheetName(const QString &keyword);
    // The width a text takes in the sheet's units: one per narrow character, two per wide
    // (CJK, emoji) one.
    static int TextWidth(QByteArrayView utf8);

protected:
    bool WriteTable(QIODevice &out, QString *error) override;

private:
    const QString _Keyword;
};
