#pragma once
// What the qarvelo-cli commands share: exit statuses, output and the store session.
#include "datastore.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>

class TDataManager;
class TKeyInfo;
class TKeysUnit;
class TSQLiteError;

namespace Cli {

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;
constexpr int ExitPersonNeeded = 3; // the site asks for a verification or a login
constexpr int ExitDamaged = 4;      // the database is damaged: refused, nothing changed

void Err(const QString &text); // one line on stderr
void Out(const QString &text); // one line on stdout
int UsageError(const QString &why);
// Prints what the database did not do, naming the file and the cause, and returns
// ExitFailed (ExitDamaged for a damaged file, with the way back to a backup). unchanged: the
// command stopped before it changed anything.
int StoreError(const TSQLiteError &e, bool unchanged = true);
// What to do about a damaged database: restore the newest backup, or (none kept) keep the
// file aside.
QString DamageAdvice();
int UnknownKeyword(const QString &key);
// Running as root without the user's word that the browser may run unsandboxed: says so on
// one line, with how to go on; ExitFailed.
int BrowserRefusal();

// The database and the keyword store for one command. A command that writes opens it as
// the writer, which another Qarvelo program writing the same data folder refuses.
class TStoreSession
{
public:
    TStoreSession();
    ~TStoreSession();

    // Prints why and returns false when the database cannot be opened.
    bool Open(TDataStore::TMode mode = TDataStore::TMode::Read);
    int OpenError() const { return m_error; }

    // The keyword of exactly this text, else the first one that differs only in letter
    // case (the window's look-up).
    TKeyInfo *Find(const QString &key) const;

    // Open and Find for the commands that name a stored keyword: null with the exit status
    // in *status (why printed) when the store cannot be opened or has no such keyword.
    TKeyInfo *OpenKeyword(const QString &key, int *status,
                          TDataStore::TMode mode = TDataStore::TMode::Read);

    // Runs change as one write transaction: all of it reaches the file or none. Returns
    // the exit status: ExitOk, or ExitFailed with the reason printed.
    int Write(const std::function<void()> &change);

    // The stored record count of every keyword that has records, by ID.
    QHash<qint32, qint64> RecordCounts();

    // The keyword's row as the database holds it now: records and resume page.
    void Row(qint32 id, qint64 &records, qint64 &page);

    TKeysUnit *keys = nullptr;    // the store's, while it is open
    TDataManager *data = nullptr; // its database, while it is open

private:
    TDataStore m_store;
    int m_error = ExitFailed;
};

} // namespace Cli
