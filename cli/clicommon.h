#pragma once
// What the qarvelo-cli commands share: exit statuses, output, the store session and the
// writer guard.
#include <QHash>
#include <QLockFile>
#include <QString>

#include <functional>
#include <memory>

class TKeyInfo;
class TKeysUnit;
class TSQLiteError;

namespace Cli {

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;
constexpr int ExitPersonNeeded = 3; // the site asks for a verification or a login

void Err(const QString &text); // one line on stderr
void Out(const QString &text); // one line on stdout
int UsageError(const QString &why);
int Locked(const QString &cause);
int StoreError(const TSQLiteError &e);
int UnknownKeyword(const QString &key);

// The database and the keyword store for one command.
class TStoreSession
{
public:
    TStoreSession();
    ~TStoreSession();

    // Prints why and returns false when the database cannot be opened.
    bool Open();
    int OpenError() const { return m_error; }

    // The keyword of exactly this text, else the first one that differs only in letter
    // case (the window's look-up).
    TKeyInfo *Find(const QString &key) const;

    // Runs change as one write transaction: all of it reaches the file or none. Returns
    // the exit status: ExitOk, or ExitFailed with the reason printed.
    int Write(const std::function<void()> &change);

    // The stored record count of every keyword that has records, by ID.
    QHash<qint32, qint64> RecordCounts();

    // The keyword's row as the database holds it now: records and resume page.
    void Row(qint32 id, qint64 &records, qint64 &page);

    std::unique_ptr<TKeysUnit> keys;

private:
    int m_error = ExitFailed;
};

// Commands that write make sure first that nobody else writes the database meanwhile.
class TWriterGuard
{
public:
    TWriterGuard();
    int Acquire();

private:
    QLockFile m_lock;
};

} // namespace Cli
