#pragma once
// TTableWriter: the thread behind the .xlsx and CSV writers. It owns the export table,
// reports its progress through a TExportHandle with the kinds of the .xls writer, and
// writes through a TExportFile: the table goes to a file beside the chosen one, which takes
// the chosen name only when every byte is written. A failed write (disk full, folder gone,
// file locked) leaves the chosen name as it was and ends with a kind-3 report whose error
// names the file and the cause.
#include "exportsink.h"
#include "exporttable.h"

#include <QThread>

class QIODevice;

class TTableWriter : public QThread
{
    Q_OBJECT
public:
    // The object frees itself on the main thread when it has ended. Subclasses call Start()
    // at the end of their constructor.
    TTableWriter(TExportHandle phandle, const QString &FileName, TExportTable table);

protected:
    void Start();
    // Writes the title row and the records to out, calling RowWritten after each record.
    // Returns false with error set when it cannot go on, false when RowWritten does.
    virtual bool WriteTable(QIODevice &out, QString *error) = 0;
    // After the title row: kind 1. After record line i (1-based): kind 2. Both return false
    // once the receiver has cancelled the export.
    bool TitleWritten();
    bool RowWritten(qsizetype i);

    const TExportTable &Table() const { return _table; }
    const QString &FileName() const { return _FileName; }

private:
    void run() override;

    const TExportHandle _phandle;
    const QString _FileName;
    TExportTable _table;
    qsizetype _reportEvery = 1;
    bool _cancelled = false;
};
