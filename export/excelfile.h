#pragma once
// TExcelFile: the thread that writes an export data set to an .xls file, a bare BIFF
// worksheet stream (BOF, one LABEL per cell, EOF), reporting its progress through a
// TExportHandle.
//
// Line 0 of the data set is the title line, lines 1..n the record lines; cells within a
// line are separated by tabs (line breaks inside a value start new cells too). A table of
// cells (the changes export) is written the same way: each row as the line of its cells,
// so that a value holding a tab or a line break splits as it does in a record line.
//
// The format has 16-bit row numbers and length fields. A file therefore takes at most
// 65,536 rows: further records continue in "name_2.xls", "name_3.xls", ... beside the
// first, each beginning with the title row again. A cell text is cut to 65,527 bytes, at
// the last whole character that fits.
//
// Every file is written beside the one it replaces and takes its name only when the whole
// export is written (TExportFile), so a full disk, a killed process or a bad path never
// leaves a cut or emptied file under a chosen name. Whatever happens, the writer's last
// report is kind 3; its error names the file and the cause when the export failed.
#include "exportfile.h"
#include "exportsink.h"
#include "exporttable.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>
#include <vector>

class TExcelFile : public QThread
{
    Q_OBJECT
public:
    // Takes over the data set and starts writing at once. The object frees itself on the
    // main thread when it has ended; nobody keeps a pointer to it.
    TExcelFile(TExportHandle phandle, const QString &FileName, bool bWriteTitle,
               QStringList aDataSet);
    // The titles, then the table's rows.
    TExcelFile(TExportHandle phandle, const QString &FileName, TExportTable table);

    static constexpr int MaxRows = 65536;      // rows 0..65535
    static constexpr int MaxCols = 65536;      // columns 0..65535
    static constexpr int MaxCellBytes = 65527; // L + 8 must fit in 16 bits

    // A line cut into cells: tabs, carriage returns, line feeds and CR LF pairs end a
    // cell; a break at the very end gives no empty last cell, an empty line no cell.
    static QStringList SplitCells(const QString &line);
    // Cell text in the spreadsheet's code page, cut to MaxCellBytes at a character edge.
    static QByteArray CellBytes(const QString &cell);
    // "name_2.xls" for part 2 of "name.xls".
    static QString PartFileName(const QString &fileName, int part);

protected:
    void run() override;

private:
    bool OpenPart(const QString &name);
    bool WriteBOF();
    bool WriteLine(const QString &line);
    bool WriteRecord(quint16 type, const QByteArray &head, const QByteArray &text = {});
    bool ClosePart();
    bool CommitAll();
    bool Flush(bool all);
    qint64 RecordLines() const;
    QString Line(qint64 i) const; // 0: the title line
    void Start();
    static constexpr qsizetype FlushBytes = 256 * 1024;

    const TExportHandle _phandle;
    const QString _FileName;
    const bool _bWriteTitle;
    QStringList _aDataSet;
    TExportTable _table; // its rows instead of the data set, when it has columns

    std::vector<std::unique_ptr<TExportFile>> files; // one per part, the last being written
    QString error;
    QByteArray pending; // records not yet in the file
    int row = 0;
    int part = 1;
    QStringList moreFiles;
};
