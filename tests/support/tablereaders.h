#pragma once
// The .xlsx and CSV files read back by programs other than the writer: python3-openpyxl,
// Python's csv module and LibreOffice.
#include "exporttestutil.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

// What openpyxl sees of the first sheet. Each cell is [data type, value]: "n" with a
// number, "s" with a text, "f" for a formula; an empty cell is null.
struct XlsxSheet
{
    QStringList sheets;
    QString freeze;
    QString filter;
    QList<bool> titleBold;
    QList<double> widths;
    qint64 rowCount = 0;
    QJsonArray rows; // all rows, or the first and the last when only the ends were read
    QString error;
};

inline QString RunPython(const char *script, const QStringList &args, QString *error,
                         int timeoutMs = 300000)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
    p.setProcessEnvironment(env);
    p.start(SystemPython(), QStringList{QStringLiteral("-c"), QString::fromUtf8(script)} + args);
    if (!p.waitForFinished(timeoutMs) || p.exitCode() != 0) {
        *error = QString::fromUtf8(p.readAllStandardError()) + p.errorString();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// ends: read only the row count and the first and last rows (a streaming read, for big
// files).
inline XlsxSheet ReadXlsx(const QString &file, bool ends = false)
{
    static const char script[] = R"(
import json, re, sys, openpyxl
from openpyxl.utils import get_column_letter
ends = sys.argv[2] == "1"
wb = openpyxl.load_workbook(sys.argv[1], read_only=ends)
ws = wb.worksheets[0]
# openpyxl leaves the format's escapes of control characters (_x000D_) as they are;
# spreadsheet programs decode them.
def cell(c):
    if c.value is None:
        return None
    if c.data_type == "s":
        return ["s", re.sub("_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m.group(1), 16)), c.value)]
    return [c.data_type, c.value]
out = {"sheets": wb.sheetnames}
if ends:
    rows, first, last = 0, None, None
    for r in ws.iter_rows():
        rows += 1
        if first is None:
            first = [cell(c) for c in r]
        last = r
    out["rowCount"] = rows
    out["rows"] = [first, [cell(c) for c in last]]
else:
    out["freeze"] = ws.freeze_panes or ""
    out["filter"] = ws.auto_filter.ref or ""
    out["bold"] = [bool(c.font.b) for c in ws[1]]
    out["widths"] = [ws.column_dimensions[get_column_letter(i + 1)].width or 0
                     for i in range(ws.max_column)]
    out["rows"] = [[cell(c) for c in r] for r in ws.iter_rows()]
    out["rowCount"] = len(out["rows"])
print(json.dumps(out))
)";
    XlsxSheet s;
    const QString text =
        RunPython(script, {file, ends ? QStringLiteral("1") : QStringLiteral("0")}, &s.error);
    if (!s.error.isEmpty())
        return s;
    const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
    for (const QJsonValue &v : o[u"sheets"].toArray())
        s.sheets << v.toString();
    s.freeze = o[u"freeze"].toString();
    s.filter = o[u"filter"].toString();
    for (const QJsonValue &v : o[u"bold"].toArray())
        s.titleBold << v.toBool();
    for (const QJsonValue &v : o[u"widths"].toArray())
        s.widths << v.toDouble();
    s.rowCount = o[u"rowCount"].toInteger();
    s.rows = o[u"rows"].toArray();
    return s;
}

// The rows as Python's csv module reads the file (UTF-8, the byte-order mark dropped).
inline QList<QStringList> ReadCsv(const QString &file, QString *error)
{
    static const char script[] = R"(
import csv, json, sys
with open(sys.argv[1], encoding="utf-8-sig", newline="") as f:
    print(json.dumps(list(csv.reader(f))))
)";
    QList<QStringList> rows;
    const QString text = RunPython(script, {file}, error);
    for (const QJsonValue &r : QJsonDocument::fromJson(text.toUtf8()).array()) {
        QStringList row;
        for (const QJsonValue &c : r.toArray())
            row << c.toString();
        rows << row;
    }
    return rows;
}

// The sheet as LibreOffice reads it: converted headless to a UTF-8 CSV, every cell as it
// shows (numbers without grouping), then read with Python's csv module.
inline QList<QStringList> ReadXlsxWithLibreOffice(const QString &file, QString *error)
{
    QTemporaryDir out;
    QProcess p;
    p.start(
        QStringLiteral("soffice"),
        {QStringLiteral("-env:UserInstallation=file://") + out.filePath(QStringLiteral("profile")),
         QStringLiteral("--headless"), QStringLiteral("--convert-to"),
         QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76"), QStringLiteral("--outdir"),
         out.path(), file});
    if (!p.waitForFinished(300000) || p.exitCode() != 0) {
        *error = QString::fromUtf8(p.readAllStandardError()) + p.errorString();
        return {};
    }
    const QString base = QFileInfo(file).completeBaseName() + QStringLiteral(".csv");
    if (!QFileInfo::exists(out.filePath(base))) {
        *error = QStringLiteral("no CSV from LibreOffice: ") + QString::fromUtf8(p.readAll());
        return {};
    }
    return ReadCsv(out.filePath(base), error);
}
