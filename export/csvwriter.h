#pragma once
// CSV export: UTF-8 with a byte-order mark (so spreadsheet programs on a Chinese Windows
// read the text as UTF-8), CRLF line ends, RFC 4180 quoting.
//
// The text cells come from the shop site. A cell that begins with "=", "+", "-", "@", a
// tab or a carriage return gets a leading apostrophe, so that no spreadsheet program runs
// it as a formula; whole numbers of numeric fields are written as plain digits.
#include "tablewriter.h"

#include <QByteArray>
#include <QByteArrayView>

// The bytes of one cell as written, from its UTF-8 text. number: the cell belongs to a
// numeric field; a whole number in plain decimal is then written bare, anything else as
// text. Pure, needs no event loop.
QByteArray CsvCell(QByteArrayView text, bool number = false);
// The same, appended to out.
void AppendCsvCell(QByteArray &out, QByteArrayView text, bool number = false);

class TCsvFile : public TTableWriter
{
    Q_OBJECT
public:
    TCsvFile(TExportHandle phandle, const QString &FileName, TExportTable table);

protected:
    bool WriteTable(QIODevice &out, QString *error) override;
};
