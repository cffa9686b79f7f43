#include "excelfile.h"

#include "codepage.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QVarLengthArray>

#include <type_traits>

using namespace Qt::StringLiterals;

namespace {

constexpr quint16 RecBOF = 0x0809;
constexpr quint16 RecCODEPAGE = 0x0042;
constexpr quint16 CodePageGbk = 936;
constexpr quint16 RecLABEL = 0x0204;
constexpr quint16 RecEOF = 0x000A;

void PutWord(QByteArray &out, quint16 v)
{
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
}

template <typename Char> bool IsBreak(Char c)
{
    return c == u'\t' || c == u'\r' || c == u'\n';
}

// Cuts a line into cells without copying it. A tab counts as a carriage return, so a tab
// followed by a line feed is one break, as a CR LF pair is. Works on the text and on its
// GBK bytes alike: GBK trail bytes are never below 0x40, so these bytes are always breaks.
template <typename View, typename Fn> void ForEachCell(View line, Fn &&fn)
{
    using Char = std::remove_cvref_t<decltype(line[0])>;
    const qsizetype n = line.size();
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < n) {
        const Char c = line[i];
        if (!IsBreak(c)) {
            ++i;
            continue;
        }
        fn(line.sliced(start, i - start));
        if (c != u'\n' && i + 1 < n && line[i + 1] == u'\n')
            ++i;
        start = ++i;
    }
    if (start < n)
        fn(line.sliced(start));
}

// Text in the spreadsheet's code page; GBK is ASCII-compatible, so most lines (numbers,
// addresses) need no converter.
QByteArray ToCellBytes(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return CodePage::ToCell(text.toString());
    }
    return text.toLatin1();
}

// At most MaxCellBytes, cut before a character that would not fit whole.
QByteArrayView CutCell(QByteArrayView bytes)
{
    if (bytes.size() <= TExcelFile::MaxCellBytes)
        return bytes;
    qsizetype cut = 0;
    while (cut < bytes.size()) {
        // A GBK lead byte (0x81..0xFE) always starts a two-byte character.
        const qsizetype step = quint8(bytes[cut]) >= 0x81 ? 2 : 1;
        if (cut + step > TExcelFile::MaxCellBytes)
            break;
        cut += step;
    }
    return bytes.first(cut);
}

} // namespace

TExcelFile::TExcelFile(TExportHandle phandle, const QString &FileName, bool bWriteTitle,
                       QStringList aDataSet)
    : _phandle(std::move(phandle)), _FileName(FileName), _bWriteTitle(bWriteTitle),
      _aDataSet(std::move(aDataSet))
{
    Start();
}

TExcelFile::TExcelFile(TExportHandle phandle, const QString &FileName, TExportTable table)
    : _phandle(std::move(phandle)), _FileName(FileName), _bWriteTitle(true),
      _table(std::move(table))
{
    Start();
}

void TExcelFile::Start()
{
    // The creator may be a short-lived thread without an event loop: the end handler
    // (freeing this object) runs on the main thread instead.
    if (QCoreApplication *app = QCoreApplication::instance())
        moveToThread(app->thread());
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    start();
}

qint64 TExcelFile::RecordLines() const
{
    if (_table.ColCount() > 0)
        return _table.RowCount();
    return qMax<qint64>(0, _aDataSet.size() - 1);
}

QString TExcelFile::Line(qint64 i) const
{
    if (_table.ColCount() == 0)
        return _aDataSet.value(i);
    if (i == 0)
        return _table.Titles.join(u'\t');
    QString line;
    for (int c = 0; c < _table.ColCount(); ++c) {
        if (c > 0)
            line += u'\t';
        line += QString::fromUtf8(_table.Cell(i - 1, c));
    }
    return line;
}

QStringList TExcelFile::SplitCells(const QString &line)
{
    QStringList out;
    ForEachCell(QStringView(line), [&](QStringView cell) { out << cell.toString(); });
    return out;
}

QByteArray TExcelFile::CellBytes(const QString &cell)
{
    return CutCell(ToCellBytes(cell)).toByteArray();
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
    PutWord(pending, type);
    PutWord(pending, quint16(head.size() + text.size()));
    pending += head;
    pending += text;
    return Flush(false);
}

bool TExcelFile::Flush(bool all)
{
    // Records collect in memory and go to the file in large blocks: one system call per
    // few thousand cells instead of one per record.
    if (pending.isEmpty() || (!all && pending.size() < FlushBytes))
        return true;
    const bool ok = files.back()->Write(pending);
    pending.clear();
    if (!ok)
        error = files.back()->Error();
    return ok;
}

bool TExcelFile::OpenPart(const QString &name)
{
    // An existing file is replaced, never appended to, and only once the export is complete.
    files.push_back(std::make_unique<TExportFile>(name));
    if (files.back()->Open())
        return true;
    error = files.back()->Error();
    return false;
}

bool TExcelFile::WriteBOF()
{
    row = 0;
    QByteArray bof;
    PutWord(bof, 0x0000); // version field, left 0
    PutWord(bof, 0x0010); // worksheet
    PutWord(bof, 0x0000);
    PutWord(bof, 0x0000);
    // The cells are GBK: said in the file, so that a reader need not be told or guess.
    QByteArray codePage;
    PutWord(codePage, CodePageGbk);
    return WriteRecord(RecBOF, bof) && WriteRecord(RecCODEPAGE, codePage);
}

bool TExcelFile::ClosePart()
{
    // The part stays beside its name until every part is written.
    return WriteRecord(RecEOF, {}) && Flush(true);
}

bool TExcelFile::CommitAll()
{
    for (const auto &f : files) {
        if (!f->Commit()) {
            error = f->Error();
            return false;
        }
    }
    return true;
}

bool TExcelFile::WriteLine(const QString &line)
{
    // One conversion per line rather than per cell; the cells are cut from the bytes.
    const QByteArray bytes = ToCellBytes(line);
    QVarLengthArray<QByteArrayView, 64> cells; // on the stack for every usual line
    ForEachCell(QByteArrayView(bytes), [&](QByteArrayView cell) { cells << cell; });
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
        if (_bWriteTitle && !WriteLine(Line(0)))
            return false;
    }

    QByteArray &out = pending;
    QByteArray rest;
    for (qsizetype col = 0; col < cells.size(); ++col) {
        QByteArrayView text = cells[col];
        if (col == MaxCols - 1 && col + 1 < cells.size()) {
            // No column beyond the last: the rest of the line shares the last cell.
            for (qsizetype k = col; k < cells.size(); ++k) {
                if (k > col)
                    rest.append('\t');
                rest.append(cells[k]);
            }
            text = rest;
        }
        text = CutCell(text);
        const quint16 L = quint16(text.size());
        // The 12-byte header in one append: this loop runs once per cell.
        const quint16 head[6] = {RecLABEL, quint16(L + 8), quint16(row), quint16(col), 0, L};
        char hdr[12];
        for (int k = 0; k < 6; ++k) {
            hdr[2 * k] = char(head[k] & 0xFF);
            hdr[2 * k + 1] = char(head[k] >> 8);
        }
        out.append(hdr, 12);
        out.append(text);
        if (col == MaxCols - 1)
            break;
    }
    ++row;
    return Flush(false);
}

void TExcelFile::run()
{
    bool ok = OpenPart(_FileName) && WriteBOF();
    if (ok && _bWriteTitle)
        ok = WriteLine(Line(0));
    bool cancelled = false;
    if (ok) {
        const qint64 n = RecordLines();
        cancelled = !SendExportEvent(_phandle, EXPORT_TOTAL, n);
        // Each report waits for the receiver's thread; about a thousand of them move the bar
        // as smoothly as one per line would, at a fraction of the cost.
        const qint64 every = qMax<qint64>(1, n / 1000);
        for (qint64 i = 1; i <= n && !cancelled; ++i) {
            ok = WriteLine(Line(i));
            if (!ok)
                break;
            if (i % every == 0 || i == n)
                cancelled = !SendExportEvent(_phandle, EXPORT_PROGRESS, i);
        }
    }
    ok = ok && !cancelled && ClosePart() && CommitAll();

    TExportDone done;
    if (ok) {
        done.moreFiles = moreFiles;
    } else if (cancelled) {
        done.cancelled = true; // nothing took its name: every part is dropped below
    } else {
        // The parts not yet renamed are dropped. Only a rename failing after an earlier part
        // took its name leaves that part new.
        done.error = error.isEmpty() ? files.back()->ErrorFor(u"write failed"_s) : error;
    }
    files.clear(); // drops every part not committed
    _aDataSet.clear();
    _table = {};
    // Always the last report, also when the file could not be opened: a receiver waits for it.
    SendExportEvent(_phandle, EXPORT_FINISHED, 0, done);
}
