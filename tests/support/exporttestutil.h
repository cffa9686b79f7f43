#pragma once
// Helpers shared by the export tests: a report recorder and a strict reader of the bare
// BIFF stream the writer produces.
#include "codepage.h"
#include "excelfile.h"
#include "exportsink.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QSignalSpy>
#include <QString>
#include <QtEndian>

// Records every report it receives, on the thread it lives in.
class RecordingSink : public TExportSink
{
public:
    struct Report
    {
        int kind;
        qint64 value;
        bool operator==(const Report &) const = default;
    };
    QList<Report> reports;
    TExportDone done;
    std::function<void(int kind)> onReport;

    void ExportEvent(int kind, qint64 value, const TExportDone &d) override
    {
        reports.push_back({kind, value});
        if (kind == EXPORT_FINISHED)
            done = d;
        if (onReport)
            onReport(kind);
    }
};

inline char *toString(const RecordingSink::Report &r)
{
    return qstrdup(QByteArray::number(r.kind).append(':').append(QByteArray::number(r.value)));
}

// Starts a writer and waits (bounded) until it has ended and freed itself.
inline bool RunWriter(const TExportHandle &handle, const QString &file, bool title,
                      const QStringList &data, int timeoutMs = 60000)
{
    auto *w = new TExcelFile(handle, file, title, data);
    QSignalSpy gone(w, &QObject::destroyed);
    return gone.wait(timeoutMs);
}

struct Cell
{
    int row;
    int col;
    QByteArray text;
    bool operator==(const Cell &) const = default;
};

inline char *toString(const Cell &c)
{
    const QByteArray s =
        QByteArray::number(c.row) + ',' + QByteArray::number(c.col) + ':' + c.text.toHex();
    return qstrdup(s.constData());
}

// What every .xls part opens with: the BOF record, then the code page (936, GBK).
inline const QByteArray BiffHead = QByteArray::fromHex("090808000000100000000000"
                                                       "42000200a803");

// Reads BOF, the code page, LABEL records and EOF; anything else, a length that does not
// add up or bytes after EOF make it fail (ok false).
inline QList<Cell> ReadBiff(const QByteArray &b, bool *ok)
{
    QList<Cell> cells;
    *ok = false;
    auto word = [&](qsizetype at) { return qFromLittleEndian<quint16>(b.constData() + at); };
    if (b.size() < BiffHead.size() + 4 || !b.startsWith(BiffHead))
        return cells;
    qsizetype at = BiffHead.size();
    while (at + 4 <= b.size()) {
        const quint16 type = word(at);
        const quint16 len = word(at + 2);
        if (type == 0x000A) {
            *ok = len == 0 && at + 4 == b.size();
            return cells;
        }
        if (type != 0x0204 || len < 8 || at + 4 + len > b.size())
            return cells;
        const quint16 L = word(at + 10);
        if (word(at + 8) != 0 || L + 8 != len)
            return cells;
        cells.push_back({word(at + 4), word(at + 6), b.mid(at + 12, L)});
        at += 4 + len;
    }
    return cells;
}

// The Debian interpreter, which has the system's xlrd and xlwt, before any other python3.
inline QString SystemPython()
{
    const QString debian = QStringLiteral("/usr/bin/python3");
    return QFile::exists(debian) ? debian : QStringLiteral("python3");
}
