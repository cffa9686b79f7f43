// backup and restore: the database's copies in Data/backups (store/backups.h).
#include "backups.h"
#include "clicommands.h"
#include "clicommon.h"
#include "datamanager.h"
#include "schema.h"
#include "termtext.h"

#include <QLocale>

using namespace Qt::StringLiterals;

namespace Cli {

namespace {

QString SizeText(qint64 bytes)
{
    return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

} // namespace

int Backup()
{
    TStoreSession store;
    // As a writer: the copy is of a file no run is halfway through, and a damaged file is
    // refused before anything is copied.
    if (!store.Open(TDataStore::TMode::Write))
        return store.OpenError();
    try {
        const QString made = Backups::Make(*store.data);
        Out(TerminalText(made));
        return ExitOk;
    } catch (const TSQLiteError &e) {
        return StoreError(e);
    }
}

int Restore(int n, bool list)
{
    const QList<Backups::TBackup> all = Backups::List();
    if (list) {
        if (all.isEmpty())
            Err(u"qarvelo-cli: no backup is kept yet (%1)."_s.arg(TerminalText(Backups::Folder())));
        for (int i = 0; i < all.size(); ++i)
            Out(u"%1\t%2\t%3\t%4"_s.arg(i + 1).arg(
                all.at(i).made.toString(u"yyyy-MM-dd HH:mm:ss"_s), SizeText(all.at(i).size),
                TerminalText(all.at(i).path)));
        return ExitOk;
    }
    TDataStore store;
    try {
        const QString kept = store.Restore(n);
        const Backups::TBackup &b = all.at(n - 1);
        Err(u"qarvelo-cli: restored the backup of %1 (%2)."_s.arg(
            b.made.toString(u"yyyy-MM-dd HH:mm:ss"_s), TerminalText(b.path)));
        if (!kept.isEmpty())
            Err(u"qarvelo-cli: the database that was there is kept as %1."_s.arg(
                TerminalText(kept)));
        return ExitOk;
    } catch (const TSQLiteError &e) {
        // Restore changes the database only when it succeeds.
        if (!Schema::IsDamage(e.code()))
            return StoreError(e);
        Err(u"qarvelo-cli: the backup %1 is %2; nothing was changed. Choose another one (see "
            "\"qarvelo-cli restore --list\")."_s.arg(TerminalText(e.file()),
                                                     TerminalText(e.message())));
        return ExitFailed;
    }
}

} // namespace Cli
