#include "excelfile.h"

#include "codepage.h"

#include <QCoreApplication>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

constexpr quint16 RecBOF = 0x0809;
constexpr quint16 RecLABEL = 0x0204;
constexpr quint16 RecEOF = 0x000A;

void PutWord(QByteArray &out, quint16 v)
{
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
}

bool IsBreak(QChar c)
{
    return c == u'\t' || c == u'\r' || c == u'\n';
}

// Cuts a line into cells without copying it. A tab counts as a carriage return, so a tab
// followed by a line feed is one break, as a CR LF pair is.
template <typename Fn> void ForEachCell(QStringView line, Fn &&fn)
{
    const qsizetype n = line.size();
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < n) {
        const QChar c = line[i];
        if (!IsBreak(c)) {
            ++i;
            continue;
        }
        fn(line.mid(start, i - start));
        if (c != u'\n' && i + 1 < n && line[i + 1] == u'\n')
            ++i;
        start = ++i;
    }
    if (start < n)
        fn(line.mid(start));
}

} // namespace

TExcelFile::TExcelFile(TExportHandle phandle, const QString &FileName, bool bWriteTitle,
                       QStringList aDataSet)
    : _phandle(std::move(phandle)), _FileName(FileName), _bWriteTitle(bWriteTitle),
      _aDataSet(std::move(aDataSet))
{
    // The creator may be a short-lived thread without an event loop: the end handler
    // (freeing this object) runs on the main thread instead.
    if (QCoreApplication *app = QCoreApplication::instance())
        moveToThread(app->thread());
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    start();
}

QStringList TExcelFile::SplitCells(const QString &line)
{
    QStringList out;
    ForEachCell(line, [&](QStringView cell) { out << cell.toString(); });
    return out;
}

QByteArray TExcelFile::CellBytes(const QString &cell)
{
    bool ascii = true;
    for (const QChar c : cell) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    // GBK is ASCII-compatible; most cells (numbers, addresses) need no converter.
    QByteArray bytes = ascii ? cell.toLatin1() : CodePage::ToCell(cell);
    if (bytes.size() > MaxCellBytes) {
        // A GBK lead byte (0x81..0xFE) always starts a two-byte character.
        qsizetype cut = 0;
        while (cut < bytes.size()) {
            const qsizetype step = quint8(bytes[cut]) >= 0x81 ? 2 : 1;
            if (cut + step > MaxCellBytes)
                break;
            cut += step;
        }
        bytes.truncate(cut);
    }
    return bytes;
}

QString TExcelFile::PartFileName(const QString &fileName, int part)
{
    const QFileInfo fi(fileName);
    const QString name = fi.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    const QString dir = fileName.left(fileName.size() - name.size());
    return dir + stem + u'_' + QString::number(part) + ext;
}

bool TExcelFile::WriteRecord(quint16 type, const QByteArray &head, const QByteArray &text)
{
    QByteArray rec;
    rec.reserve(4 + head.size() + text.size());
    PutWord(rec, type);
    PutWord(rec, quint16(head.size() + text.size()));
    rec += head;
    rec += text;
    return file.write(rec) == rec.size();
}

bool TExcelFile::OpenPart(const QString &name)
{
    // An existing file is replaced, never appended to.
    file.setFileName(name);
    if (file.exists() && !file.remove())
        return false;
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

bool TExcelFile::WriteBOF()
{
    row = 0;
    QByteArray bof;
    PutWord(bof, 0x0000); // version field, left 0
    PutWord(bof, 0x0010); // worksheet
    PutWord(bof, 0x0000);
    PutWord(bof, 0x0000);
    return WriteRecord(RecBOF, bof);
}

bool TExcelFile::ClosePart()
{
    const bool ok = WriteRecord(RecEOF, {}) && file.flush();
    file.close();
    return ok;
}

bool TExcelFile::WriteLine(const QString &line)
{
    QList<QStringView> cells;
    ForEachCell(line, [&](QStringView cell) { cells << cell; });
    if (cells.isEmpty())
        return true; // takes no row

    if (row >= MaxRows) {
        // This file is full: the records go on in the next one, under the title row again.
        if (!ClosePart())
            return false;
        const QString next = PartFileName(_FileName, ++part);
        moreFiles << next;
        if (!OpenPart(next) || !WriteBOF())
            return false;
        if (_bWriteTitle && !WriteLine(_aDataSet.value(0)))
            return false;
    }

    QByteArray out;
    for (qsizetype col = 0; col < cells.size(); ++col) {
        QString text = cells[col].toString();
        if (col == MaxCols - 1 && col + 1 < cells.size()) {
            // No column beyond the last: the rest of the line shares the last cell.
            QStringList rest;
            for (qsizetype k = col; k < cells.size(); ++k)
                rest << cells[k].toString();
            text = rest.join(u'\t');
        }
        const QByteArray bytes = CellBytes(text);
        const quint16 L = quint16(bytes.size());
        PutWord(out, RecLABEL);
        PutWord(out, quint16(L + 8));
        PutWord(out, quint16(row));
        PutWord(out, quint16(col));
        PutWord(out, 0x0000);
        PutWord(out, L);
        out += bytes;
        if (col == MaxCols - 1)
            break;
    }
    ++row;
    return file.write(out) == out.size();
}

void TExcelFile::run()
{
    // A file that cannot be replaced or created ends the thread without a word.
    if (!OpenPart(_FileName))
        return;

    bool ok = WriteBOF();
    if (ok && _bWriteTitle)
        ok = WriteLine(_aDataSet.value(0));
    if (ok) {
        const qint64 n = qMax<qint64>(0, _aDataSet.size() - 1);
        SendExportEvent(_phandle, EXPORT_TOTAL, n);
        for (qint64 i = 1; i <= n; ++i) {
            ok = WriteLine(_aDataSet.at(i));
            if (!ok)
                break;
            SendExportEvent(_phandle, EXPORT_PROGRESS, i);
        }
    }
    if (ok)
        ok = WriteRecord(RecEOF, {}) && file.flush();

    TExportDone done;
    done.moreFiles = moreFiles;
    if (!ok)
        done.error = file.fileName() + u": "_s + file.errorString();
    SendExportEvent(_phandle, EXPORT_FINISHED, 0, done);
    _aDataSet.clear();
    file.close();
}
