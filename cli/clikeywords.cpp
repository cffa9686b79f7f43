// qarvelo-cli list, clear and delete: the stored keywords, and taking one's records or the
// keyword itself away.
#include "clicommands.h"
#include "clicommon.h"
#include "clijson.h"
#include "datamanager.h"
#include "keysunit.h"
#include "termtext.h"

#include <cstdio>

using namespace Qt::StringLiterals;

namespace Cli {

// Reads the counts before printing, so a database error leaves no partial list. The keywords
// themselves come from the open session.
int List(bool json)
{
    TStoreSession store;
    if (!store.Open())
        return store.OpenError();
    QHash<qint32, qint64> counts;
    try {
        counts = store.RecordCounts();
    } catch (const TSQLiteError &e) {
        return StoreError(e);
    }
    if (json) {
        PrintJson(KeywordsJson(store.keys->SLKeys, counts));
        return ExitOk;
    }
    for (const TKeyInfo *k : std::as_const(store.keys->SLKeys))
        // One pass: a keyword may hold "%3" itself.
        Out(u"%1\t%2\t%3\t%4\t%5"_s.arg(QString::number(k->ID), TerminalText(k->KeyName),
                                         QString::number(counts.value(k->ID)),
                                         QString::number(k->SearchPage),
                                         k->bHzc == 1 ? u"yes"_s : u"no"_s));
    std::fflush(stdout);
    return ExitOk;
}

// Serves both clear and delete, which differ in alsoKeyword. The records are counted before and
// after the write: the first number is for the message, the second decides the exit status.
int Clear(const QString &key, bool alsoKeyword)
{
    TStoreSession store;
    int status = ExitFailed;
    TKeyInfo *k = store.OpenKeyword(key, &status, TDataStore::TMode::Write);
    if (!k)
        return status;
    qint64 records = 0;
    try {
        records = store.RecordCounts().value(k->ID);
    } catch (const TSQLiteError &e) {
        return StoreError(e);
    }
    // Copied before the write, since the keyword k points to may be deleted by it; nothing after
    // this uses k.
    const qint32 id = k->ID;
    const QString name = k->KeyName;
    // Both steps go through one Write() call, the records first and then the keyword. A result
    // other than 0 is the exit status to return.
    if (const int rc = store.Write([&] {
            store.keys->ClearKeyList(id);
            if (alsoKeyword)
                store.keys->DelKeys(name);
        }))
        return rc;
    // Said from what the file holds now, not from what was asked.
    qint64 left = 0;
    try {
        left = store.RecordCounts().value(id);
    } catch (const TSQLiteError &e) {
        return StoreError(e, false);
    }
    // Records still there count as a failure, even though the write itself reported none.
    if (left != 0) {
        Err(u"qarvelo-cli: %1: %2 records are still stored after the delete."_s.arg(
            TerminalText(name), QString::number(left)));
        return ExitFailed;
    }
    if (alsoKeyword)
        Err(u"%1: keyword and %2 records deleted"_s.arg(TerminalText(name),
                                                        QString::number(records)));
    else
        Err(u"%1: %2 records deleted; the next collect starts at page 1"_s.arg(
            TerminalText(name), QString::number(records)));
    return ExitOk;
}

} // namespace Cli
