#include "tablewriter.h"

#include "exportfile.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

TTableWriter::TTableWriter(TExportHandle phandle, const QString &FileName, TExportTable table)
    : _phandle(std::move(phandle)), _FileName(FileName), _table(std::move(table))
{
    // As the .xls writer: its creator may be a short-lived thread without an event loop.
    if (QCoreApplication *app = QCoreApplication::instance())
        moveToThread(app->thread());
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    // Each report waits for the receiver's thread, a round trip that costs as much as
    // writing a few hundred records: a hundred of them move the bar a per cent at a time
    // and leave the writing its time.
    _reportEvery = qMax<qsizetype>(1, _table.RowCount() / 100);
}

void TTableWriter::Start()
{
    start();
}

bool TTableWriter::TitleWritten()
{
    _cancelled = !SendExportEvent(_phandle, EXPORT_TOTAL, _table.RowCount());
    return !_cancelled;
}

bool TTableWriter::RowWritten(qsizetype i)
{
    if (i % _reportEvery == 0 || i == _table.RowCount())
        _cancelled = !SendExportEvent(_phandle, EXPORT_PROGRESS, i);
    return !_cancelled;
}

void TTableWriter::run()
{
    TExportDone done;
    TExportFile file(_FileName);
    QString why;
    bool ok = file.Open();
    if (ok) {
        ok = WriteTable(file.Device(), &why);
        if (!ok && _cancelled)
            done.cancelled = true;
        else if (!ok)
            done.error = file.ErrorFor(why.isEmpty() ? file.Device().errorString() : why);
        else if (!file.Commit())
            done.error = file.Error();
    } else {
        done.error = file.Error();
    }
    file.Cancel(); // after a failure the chosen name stays untouched, nothing beside it
    _table = {};
    // Always the last report, also when the file could not be opened: a receiver waits for it.
    SendExportEvent(_phandle, EXPORT_FINISHED, 0, done);
}
