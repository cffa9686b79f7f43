/*
 * Prints a command's messages and turns a database error into a line on stderr and an exit status.
 * Err and Out escape the finished line as a whole before it is written. In TStoreSession, Open
 * comes first: it fills keys and data, and Find, Write, RecordCounts and Row go through keys, so
 * they need an Open that returned true. Open and Write hand a TSQLiteError to StoreError, while
 * RecordCounts and Row let it reach the caller.
 */
#include "clicommon.h"

#include "backups.h"
#include "cliprogress.h"
#include "datamanager.h"
#include "datapath.h"
#include "global.h"
#include "keysunit.h"
#include "runstore.h"
#include "schema.h"
#include "termtext.h"

#include <QDir>

#include <sqlite3.h>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace Cli {

namespace {

// The line's own tabs and line ends pass; any other control character a value brought in
// unescaped is escaped here all the same.
QString Printable(const QString &line)
{
    return TerminalText(line, u"\t\n");
}

} // namespace

QString DamageAdvice()
{
    const QList<Backups::TBackup> all = Backups::List();
    if (all.isEmpty())
        return u"No backup is kept yet: copy the file aside before anything else; list, runs "
               "and export still read what they can."_s;
    return u"Run \"qarvelo-cli restore\" to put the newest backup (%1) in its place, the "
           "damaged file kept aside, or \"qarvelo-cli restore --list\" to choose one."_s.arg(
               all.first().made.toString(u"yyyy-MM-dd HH:mm"_s));
}

void Err(const QString &text)
{
    // A progress display that is drawing writes the line itself, since a direct write to stderr
    // would land in the middle of what it draws.
    if (TCollectProgress *progress = TCollectProgress::Drawing()) {
        progress->WriteLine(Printable(text));
        return;
    }
    std::fputs((Printable(text) + u'\n').toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

void Out(const QString &text)
{
    // Not flushed, unlike Err: where both streams end in one place, their lines can appear out of
    // call order.
    std::fputs((Printable(text) + u'\n').toLocal8Bit().constData(), stdout);
}

int UsageError(const QString &why)
{
    Err(u"qarvelo-cli: "_s + why);
    Err(u"Run \"qarvelo-cli --help\" for the commands."_s);
    return ExitUsage;
}

int StoreError(const TSQLiteError &e, bool unchanged)
{
    const QString file = TerminalText(e.file().isEmpty() ? DatabasePath() : e.file());
    const QString tail = unchanged ? u"; nothing was changed"_s : QString();
    // A message starting with "damaged" is used as it stands; "database disk image is malformed"
    // becomes "damaged (database disk image is malformed)", so the sentence below reads well
    // either way.
    if (Schema::IsDamage(e.code())) {
        // SQLite's own word for a damaged page met on the way.
        const QString why = e.message().startsWith(u"damaged"_s)
                                ? e.message()
                                : u"damaged (%1)"_s.arg(e.message());
        Err(u"qarvelo-cli: the database %1 is %2%3. %4"_s.arg(file, TerminalText(why), tail,
                                                              DamageAdvice()));
        return ExitDamaged;
    }
    if (e.IsLock())
        Err(u"qarvelo-cli: the database %1 is %2%3. Run again when it is free."_s.arg(
            file, TerminalText(e.message()), tail));
    else
        Err(u"qarvelo-cli: the database %1: %2%3."_s.arg(file, TerminalText(e.message()), tail));
    return ExitFailed;
}

int UnknownKeyword(const QString &key)
{
    Err(u"qarvelo-cli: no keyword \"%1\" is stored (see \"qarvelo-cli list\")."_s.arg(
        TerminalText(key)));
    return ExitFailed;
}

int BrowserRefusal()
{
    Err(u"qarvelo-cli: running as root, the embedded browser would run the site's pages without "
        "its sandbox; run as an ordinary user, or set QTWEBENGINE_DISABLE_SANDBOX=1 to allow "
        "it."_s);
    return ExitFailed;
}

TStoreSession::TStoreSession() = default;

TStoreSession::~TStoreSession() = default;

bool TStoreSession::Open(TDataStore::TMode mode)
{
    try {
        m_store.Open(mode);
        if (!m_store.LockNote().isEmpty())
            Err(u"qarvelo-cli: "_s + m_store.LockNote() + u'.');
        // A reader goes on with what it can read, and says so.
        if (mode == TDataStore::TMode::Read) {
            if (const QString damage = m_store.Damage(); !damage.isEmpty())
                Err(u"qarvelo-cli: the database %1 is %2: what follows may be incomplete. %3"_s.arg(
                    TerminalText(DatabasePath()), TerminalText(damage), DamageAdvice()));
        }
        keys = m_store.Keys();
        data = m_store.Data();
        return true;
    } catch (const TSQLiteError &e) {
        // The reason is printed here and its status kept, so a caller just returns OpenError()
        // without a message of its own.
        m_error = StoreError(e);
    }
    return false;
}

TKeyInfo *TStoreSession::Find(const QString &key) const
{
    // The exact pass has to come first: with "Tea" stored before "tea", a look-up of "tea" must
    // not stop at "Tea".
    for (TKeyInfo *k : std::as_const(keys->SLKeys))
        if (k->KeyName == key)
            return k;
    return keys->GetKey(key);
}

// *status is written only when the result is null; on success the caller's value stays.
TKeyInfo *TStoreSession::OpenKeyword(const QString &key, int *status, TDataStore::TMode mode)
{
    if (!Open(mode)) {
        *status = OpenError();
        return nullptr;
    }
    TKeyInfo *k = Find(key);
    if (!k)
        *status = UnknownKeyword(key);
    return k;
}

// An empty change is of use too: Collect passes one to learn, before its first request, whether
// the file can be written.
int TStoreSession::Write(const std::function<void()> &change)
{
    try {
        keys->Db().Transaction(change);
        return ExitOk;
    } catch (const TSQLiteError &e) {
        return StoreError(e);
    }
}

QHash<qint32, qint64> TStoreSession::RecordCounts()
{
    return keys->RecordCounts();
}

void TStoreSession::Row(qint32 id, qint64 &records, qint64 &page)
{
    // Two separate reads: if the second throws, records is already set and page is not, so
    // Collect's handler fills in both again.
    records = keys->RecordCount(id);
    page = TRunStore::ResumePage(keys->Db(), id);
}

} // namespace Cli
