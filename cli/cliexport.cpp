// qarvelo-cli export: the keyword's records to a file, through the window's export data
// set and writers; the file's extension picks the format.
#include "clicommands.h"
#include "clicommon.h"
#include "datamanager.h"
#include "exportdataset.h"
#include "exportsink.h"
#include "global.h"
#include "keysunit.h"
#include "termtext.h"

#include <QDir>
#include <QEventLoop>

using namespace Qt::StringLiterals;

namespace Cli {

namespace {

// Turns the export's events into lines on stderr and keeps the outcome; Export reads error and
// moreFiles once its loop has ended.
class TCliExportSink final : public TExportSink
{
public:
    explicit TCliExportSink(QEventLoop &loop) : m_loop(loop) {}

    void ExportEvent(int kind, qint64 value, const TExportDone &done) override
    {
        switch (kind) {
        case EXPORT_TOTAL:
            m_total = value;
            Err(u"exporting %1 records"_s.arg(value));
            break;
        // With 250 records, value 24 gives tenth 0 and prints nothing, 25 gives tenth 1 and
        // prints, and the next line comes at 50 or later. Until EXPORT_TOTAL has set a total above
        // zero nothing is printed, which also avoids dividing by zero.
        case EXPORT_PROGRESS:
            // A line per tenth keeps long exports readable.
            if (m_total > 0 && value * 10 / m_total > m_shown * 10 / m_total) {
                m_shown = value;
                Err(u"%1/%2 records written"_s.arg(value).arg(m_total));
            }
            break;
        case EXPORT_FINISHED:
            error = done.error;
            moreFiles = done.moreFiles;
            // quit() acts only on a running loop, so this event has to be handled inside Export's
            // exec().
            m_loop.quit();
            break;
        default:
            break;
        }
    }

    QString error;
    QStringList moreFiles;

private:
    QEventLoop &m_loop;
    qint64 m_total = 0;
    qint64 m_shown = 0;
};

} // namespace

int Export(const QString &key, const QString &file, const TFieldSelection &sel,
           const TListQuery &shown)
{
    TStoreSession store;
    int status = ExitFailed;
    const TKeyInfo *k = store.OpenKeyword(key, &status);
    if (!k)
        return status;
    // Titles follow the order of the export positions, not the order typed: "5,1" and "1,5" give
    // the same columns.
    QString titles;
    for (int i = 0; i < ExportFieldCount; ++i)
        if (sel[i])
            JoinText(titles, QString::fromUtf16(ExportFields[i].Title), u"\t"_s);

    QEventLoop loop;
    TCliExportSink sink(loop);
    bool started = false;
    try {
        // What is thrown here ends the command through StoreError; a failure during the export
        // itself arrives as text in sink.error.
        started = ExportFile(store.keys->Db(), sink.Handle(), k->ID, titles, k->KeyName, file, sel, shown);
    } catch (const TSQLiteError &e) {
        return StoreError(e);
    }
    if (!started) {
        if (shown.Filtered()) {
            Err(u"qarvelo-cli: no record of \"%1\" passes the filter; no file was written."_s.arg(
                TerminalText(k->KeyName)));
            return ExitFailed;
        }
        Err(u"qarvelo-cli: \"%1\" has no records; no file was written."_s.arg(
            TerminalText(k->KeyName)));
        return ExitFailed;
    }
    // store, k and sink stay alive in this scope until the export reports its end.
    loop.exec();
    if (!sink.error.isEmpty()) {
        Err(u"qarvelo-cli: the export failed: "_s + TerminalText(sink.error));
        return ExitFailed;
    }
    Err(u"%1: records written to %2"_s.arg(TerminalText(k->KeyName),
                                           TerminalText(QDir::toNativeSeparators(file))));
    for (const QString &more : std::as_const(sink.moreFiles))
        Err(u"continued in "_s + TerminalText(QDir::toNativeSeparators(more)));
    return ExitOk;
}

// "1,2,5" into a selection of export positions 1 to 28.
bool ParseFields(const QString &spec, TFieldSelection &sel, QString *why)
{
    // Cleared first, so that only the positions in spec count; a repeated one just sets its flag
    // again. After a failure sel is half filled: "1,99" leaves position 1 set.
    sel.fill(0);
    const QStringList parts = spec.split(u',');
    for (const QString &p : parts) {
        bool ok = false;
        const int pos = p.trimmed().toInt(&ok);
        // An empty part is no number, so "1,,2" and an empty spec are refused, while "1, 2" passes
        // through trimmed().
        if (!ok || pos < 1 || pos > ExportFieldCount) {
            *why = u"--fields takes positions 1 to %1 separated by commas, not \"%2\"."_s
                       .arg(ExportFieldCount)
                       .arg(spec);
            return false;
        }
        sel[pos - 1] = 1;
    }
    return true;
}

int ParseListOption(const QStringList &args, int &i, TListQuery &q, QString *why)
{
    QString a = args.at(i);
    QString value;
    bool inlineValue = false;
    // Only the first "=" splits: "--filter=a=b" filters for "a=b". "--filter=" counts as an
    // inline, empty value and takes no further argument.
    if (const qsizetype eq = a.indexOf(u'='); eq > 0) {
        value = a.mid(eq + 1);
        a = a.left(eq);
        inlineValue = true;
    }
    const bool takesValue = a == u"--filter"_s || a == u"--min-sales"_s || a == u"--sort"_s;
    if (!takesValue && a != u"--tmall-only"_s)
        return 0;
    if (takesValue && !inlineValue) {
        if (i + 1 >= args.size()) {
            *why = a + u" needs a value."_s;
            return -1;
        }
        // i now stands on the value, so the caller's next step passes over it. The value is taken
        // whatever it looks like, even when it starts with "--".
        value = args.at(++i);
    } else if (!takesValue && inlineValue) {
        *why = u"--tmall-only takes no value."_s;
        return -1;
    }
    if (a == u"--filter"_s) {
        q.text = value;
    } else if (a == u"--tmall-only"_s) {
        q.tmallOnly = true;
    } else if (a == u"--min-sales"_s) {
        bool ok = false;
        q.minSales = value.toLongLong(&ok);
        // Text that is no number, or one too large for 64 bits, clears ok. q.minSales is
        // overwritten before this test, so q is not to be used after -1.
        if (!ok || q.minSales < 0) {
            *why = u"--min-sales takes a number of sales, not \"%1\"."_s.arg(value);
            return -1;
        }
    } else {
        // N or N:desc (N:asc is the same as N), N an export position as in --fields.
        const QString field = value.section(u':', 0, 0);
        // Takes everything after the first colon: "3:desc:x" gives "desc:x" and is refused, while
        // "3:" gives an empty direction and sorts ascending.
        const QString dir = value.section(u':', 1);
        bool ok = false;
        q.sortField = field.toInt(&ok);
        if (!ok || !ValidSortField(q.sortField) ||
            (!dir.isEmpty() && dir != u"desc"_s && dir != u"asc"_s)) {
            const QString form = u"--sort takes a position 1 to %1, optionally followed by "
                                 u"\":desc\", not \"%2\"."_s;
            *why = form.arg(ExportFieldCount).arg(value);
            return -1;
        }
        q.sortDesc = dir == u"desc"_s;
    }
    return 1;
}

} // namespace Cli
