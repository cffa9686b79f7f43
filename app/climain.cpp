// qarvelo-cli: the collector, the store and the export without windows, for batch and
// scheduled runs. It serves its collector through the same TCollectService, page loader,
// browser profile and database as the window program.
//
// Sharing the program folder with a running window: the window program keeps no lock on
// the database between statements, and the store never waits for a lock, so two writers
// would make each other's statements fail at once. A command that writes therefore refuses
// to run while the window program runs in the same folder (it asks the window's
// single-instance socket, without taking it), while another qarvelo-cli writes (a lock
// file beside the database), or while any other program holds a lock on the database.
// Reading commands (list, export) run beside the window.
#include "browserprofile.h"
#include "collectservice.h"
#include "datamanager.h"
#include "exportdataset.h"
#include "exportfields.h"
#include "exportsink.h"
#include "fmtbweb.h"
#include "gethtmldata.h"
#include "global.h"
#include "keysunit.h"
#include "pageloader.h"
#include "settings.h"
#include "singleinstance.h"
#include "stopsignals.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QHash>
#include <QLockFile>
#include <QNetworkCookie>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

const char kUsage[] =
    "Usage: qarvelo-cli COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  collect KEYWORD [--reviews]   collect the keyword's shops from its resume page to the\n"
    "                                end of the results; a new keyword is added first, with\n"
    "                                review counts when --reviews is given\n"
    "  list                          every keyword: ID, keyword, stored records, resume page,\n"
    "                                review counts (yes/no), tab-separated\n"
    "  export KEYWORD FILE [--fields 1,2,...]\n"
    "                                write the keyword's records to an .xls file; --fields\n"
    "                                picks export positions 1 to 28 (default: all)\n"
    "  login                         open the site login window (needs a display)\n"
    "  clear KEYWORD                 delete the keyword's records; it starts again at page 1\n"
    "  delete KEYWORD                delete the keyword and its records\n"
    "  --help                        this text\n"
    "\n"
    "The program folder (database, browser profile) is the one qarvelo uses.\n"
    "collect stops at its next safe point on Ctrl-C or SIGTERM; a second Ctrl-C quits at once.\n"
    "Exit status: 0 done, 1 failed, 2 usage error, 128+signal when stopped by a signal.\n";

void Err(const QString &text)
{
    std::fputs((text + u'\n').toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

void Out(const QString &text)
{
    std::fputs((text + u'\n').toLocal8Bit().constData(), stdout);
}

int UsageError(const QString &why)
{
    Err(u"qarvelo-cli: "_s + why);
    Err(u"Run \"qarvelo-cli --help\" for the commands."_s);
    return ExitUsage;
}

QString DatabasePath()
{
    return QDir::toNativeSeparators(GetExePath() + u"Data/Data.dll"_s);
}

int Locked(const QString &cause)
{
    Err(u"qarvelo-cli: the database %1 is locked by %2. The store does not wait for a lock; "
        "nothing was changed. Run again when it is free."_s.arg(DatabasePath(), cause));
    return ExitFailed;
}

bool IsLockCode(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

int StoreError(const TSQLiteError &e)
{
    if (IsLockCode(e.code()))
        return Locked(u"another program (%1)"_s.arg(e.message()));
    Err(u"qarvelo-cli: "_s + e.message());
    return ExitFailed;
}

// The database and the keyword store for one command.
class TStoreSession
{
public:
    ~TStoreSession()
    {
        keys.reset();
        delete objDataManager;
        objDataManager = nullptr;
    }

    // Prints why and returns false when the database cannot be opened.
    bool Open()
    {
        try {
            objDataManager = new TDataManager(u"Data.dll"_s);
            keys = std::make_unique<TKeysUnit>();
            return true;
        } catch (const TSQLiteError &e) {
            m_error = StoreError(e);
        }
        return false;
    }

    // The keyword of exactly this text, else the first one that differs only in letter
    // case (the window's look-up).
    TKeyInfo *Find(const QString &key) const
    {
        for (TKeyInfo *k : std::as_const(keys->SLKeys))
            if (k->KeyName == key)
                return k;
        return keys->GetKey(key);
    }

    // Runs change as one write transaction: all of it reaches the file or none. Returns
    // the exit status: ExitOk, or ExitFailed with the reason printed.
    int Write(const std::function<void()> &change)
    {
        QMutexLocker lock(&StoreLock);
        try {
            Exec(u"begin immediate"_s);
        } catch (const TSQLiteError &e) {
            return StoreError(e);
        }
        try {
            change();
            Exec(u"commit"_s);
            return ExitOk;
        } catch (const TSQLiteError &e) {
            objDataManager->ExecSql(u"rollback"_s);
            return StoreError(e);
        }
    }

    // The stored record count of every keyword that has records, by ID.
    QHash<qint32, qint64> RecordCounts()
    {
        QMutexLocker lock(&StoreLock);
        QHash<qint32, qint64> counts;
        objDataManager->ReSet();
        objDataManager->SqlCmd = u"select TID, count(*) from tbl_infos group by TID"_s;
        for (auto t = objDataManager->GetTable(); !t->Eof(); t->Next())
            counts.insert(qint32(t->FieldAsInteger(0)), t->FieldAsInteger(1));
        return counts;
    }

    // The keyword's row as the database holds it now: records and resume page.
    void Row(qint32 id, qint64 &records, qint64 &page)
    {
        records = RecordCounts().value(id);
        QMutexLocker lock(&StoreLock);
        objDataManager->ReSet();
        objDataManager->SqlCmd = u"select SearchPage from tbl_keys where ID=?"_s;
        objDataManager->SqlParams = {id};
        auto t = objDataManager->GetTable();
        page = t->Eof() ? 0 : t->FieldAsInteger(0);
    }

    int OpenError() const { return m_error; }

    std::unique_ptr<TKeysUnit> keys;

private:
    static void Exec(const QString &sql)
    {
        objDataManager->ReSet();
        objDataManager->SqlCmd = sql;
        objDataManager->GetTable();
    }

    int m_error = ExitFailed;
};

// Commands that write make sure first that nobody else writes the database meanwhile.
class TWriterGuard
{
public:
    TWriterGuard() : m_lock(GetExePath() + u"Data/qarvelo-cli.lock"_s)
    {
        m_lock.setStaleLockTime(0); // only a dead owner makes the lock stale
    }

    int Acquire()
    {
        if (TSingleInstance::Answers())
            return Locked(u"the running qarvelo window program of this program folder (quit it "
                          "from its tray menu, \"退出\")"_s);
        QDir().mkpath(GetExePath() + u"Data"_s);
        if (!m_lock.tryLock(0)) {
            qint64 pid = 0;
            QString host, app;
            m_lock.getLockInfo(&pid, &host, &app);
            return Locked(u"another qarvelo-cli run (process %1)"_s.arg(pid));
        }
        return ExitOk;
    }

private:
    QLockFile m_lock;
};

int UnknownKeyword(const QString &key)
{
    Err(u"qarvelo-cli: no keyword \"%1\" is stored (see \"qarvelo-cli list\")."_s.arg(key));
    return ExitFailed;
}

// ---- collect ----

int Collect(const QString &key, bool reviews)
{
    TWriterGuard guard;
    if (const int rc = guard.Acquire())
        return rc;
    TStoreSession store;
    if (!store.Open())
        return store.OpenError();

    TKeyInfo *ki = store.Find(key);
    if (!ki) {
        qint8 added = 0;
        if (const int rc = store.Write([&] { added = store.keys->AddKey(key, reviews); }))
            return rc;
        if (added != 1) {
            Err(u"qarvelo-cli: the keyword \"%1\" could not be added."_s.arg(key));
            return ExitFailed;
        }
        ki = store.Find(key);
    } else {
        // The collection writes record by record; a locked file must stop it before it
        // begins rather than lose records on the way.
        if (const int rc = store.Write([] {}))
            return rc;
        if (reviews && ki->bHzc != 1)
            Err(u"qarvelo-cli: \"%1\" keeps its review option (off); --reviews applies to new "
                "keywords only."_s.arg(ki->KeyName));
    }

    struct
    {
        int pageNew = 0, pageKnown = 0, allNew = 0, allKnown = 0, pages = 0;
    } n;
    int stopSignal = 0;
    bool storeFailed = false;
    bool terminated = false;
    bool lastPageEmpty = false;
    int lastPage = 0;

    {
        std::unique_ptr<QWebEnginePage> page(new THiddenPage(BrowserProfile(), nullptr));
        TPageLoader loader(page.get());
        TCollectService service(&loader, store.keys.get());
        service.StoreFailed = [&](const QString &message) {
            Err(u"qarvelo-cli: a record was not stored: "_s + message);
            storeFailed = true;
        };
        // A page cut short by a stop, or one that could not be loaded, is read again by the
        // next run instead of being skipped.
        service.WantsPage = [&](const TPageInfo &job) {
            return stopSignal == 0 && !job.HtmlCode.isEmpty();
        };
        QObject::connect(&service, &TCollectService::RecordStored, &service,
                         [&](const TTbInfo &tb) { ++(tb.badd ? n.pageNew : n.pageKnown); });
        QObject::connect(&service, &TCollectService::PageDone, &service, [&](const TPageInfo &job) {
            ++n.pages;
            QString line =
                u"page %1: %2 new, %3 known"_s.arg(job.Page - 1).arg(n.pageNew).arg(n.pageKnown);
            if (job.HtmlCode.isEmpty())
                line += u" (the page could not be loaded)"_s;
            Err(line);
            n.allNew += n.pageNew;
            n.allKnown += n.pageKnown;
            n.pageNew = n.pageKnown = 0;
        });

        // As the window does at start: the home page first, so that the site's cookies are
        // set before the first result page.
        loader.Load(QUrl(Settings::HomeBase() + u"/"_s), {});

        TPageInfo job;
        job.Key = ki->KeyName;
        job.KeyID = ki->ID;
        job.Page = ki->SearchPage;
        job.bhzc = ki->bHzc == 1;
        job.PHandle = &service;

        QEventLoop loop;
        TStopSignals stops;
        QPointer<TGetHtmlData> collector = new TGetHtmlData(job, CreateRatePageLock());
        QObject::connect(&stops, &TStopSignals::StopRequested, &loop, [&](int sig) {
            if (stopSignal != 0) {
                Err(u"qarvelo-cli: quitting at once; the saved resume page names the page "
                    "being read."_s);
                std::_Exit(128 + sig); // no statement is running: writes happen on this thread
            }
            stopSignal = sig;
            Err(u"qarvelo-cli: stopping at the collector's next check point (again to quit at "
                "once)."_s);
            if (collector)
                collector->Terminate();
        });
        QObject::connect(collector, &TGetHtmlData::OnTerminate, &loop, [&](TGetHtmlData *c) {
            terminated = c->IsTerminated();
            lastPageEmpty = c->Job().HtmlCode.isEmpty();
            lastPage = c->Job().Page;
            loop.quit();
        });
        loop.exec();
    }
    ReleaseBrowserProfile();

    qint64 records = 0, resume = 0;
    try {
        store.Row(ki->ID, records, resume);
    } catch (const TSQLiteError &e) {
        return StoreError(e);
    }
    QString how;
    int rc = ExitOk;
    if (stopSignal != 0) {
        how = u"stopped"_s;
        rc = 128 + stopSignal;
    } else if (!terminated) {
        how = u"ended by an error on page %1"_s.arg(lastPage);
        rc = ExitFailed;
    } else if (lastPageEmpty) {
        how = u"ended: page %1 could not be loaded"_s.arg(lastPage - 1);
        rc = ExitFailed;
    } else {
        how = u"end of results"_s;
    }
    if (storeFailed && rc == ExitOk)
        rc = ExitFailed;
    Err(u"%1: %2 pages read, %3 new, %4 known; %5 records stored; resume page %6; %7"_s
            .arg(ki->KeyName)
            .arg(n.pages)
            .arg(n.allNew)
            .arg(n.allKnown)
            .arg(records)
            .arg(resume)
            .arg(how));
    return rc;
}

// ---- list, clear, delete ----

int List()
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
    for (const TKeyInfo *k : std::as_const(store.keys->SLKeys))
        Out(u"%1\t%2\t%3\t%4\t%5"_s.arg(k->ID)
                .arg(k->KeyName)
                .arg(counts.value(k->ID))
                .arg(k->SearchPage)
                .arg(k->bHzc == 1 ? u"yes"_s : u"no"_s));
    std::fflush(stdout);
    return ExitOk;
}

int Clear(const QString &key, bool alsoKeyword)
{
    TWriterGuard guard;
    if (const int rc = guard.Acquire())
        return rc;
    TStoreSession store;
    if (!store.Open())
        return store.OpenError();
    TKeyInfo *k = store.Find(key);
    if (!k)
        return UnknownKeyword(key);
    qint64 records = 0;
    try {
        records = store.RecordCounts().value(k->ID);
    } catch (const TSQLiteError &e) {
        return StoreError(e);
    }
    const qint32 id = k->ID;
    const QString name = k->KeyName;
    if (const int rc = store.Write([&] {
            store.keys->ClearKeyList(id);
            if (alsoKeyword)
                store.keys->DelKeys(name);
        }))
        return rc;
    if (alsoKeyword)
        Err(u"%1: keyword and %2 records deleted"_s.arg(name).arg(records));
    else
        Err(u"%1: %2 records deleted; the next collect starts at page 1"_s.arg(name).arg(records));
    return ExitOk;
}

// ---- export ----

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

// True when the browser profile's cookie file holds every (host, name) pair.
bool CookiesOnDisk(const QString &file, const QSet<QPair<QString, QString>> &wanted)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    QSet<QPair<QString, QString>> found;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "select host_key, name from cookies", -1, &st, nullptr) ==
        SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW)
            found.insert(
                {QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))),
                 QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 1)))});
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return found.contains(wanted);
}

// Opens the login window on the program's browser profile and waits for it to close. The
// login's cookies stay in that profile, so later collections carry them.
int Login()
{
    if (QGuiApplication::platformName() == u"offscreen"_s ||
        QGuiApplication::platformName() == u"minimal"_s) {
        Err(u"qarvelo-cli: login needs a display to show the login window."_s);
        return ExitFailed;
    }
    // The browser writes cookies to its file lazily, at the latest when its profile goes
    // away; a program that ends right after that can lose them. Note what the login sets,
    // so the end can wait until it is on disk.
    QSet<QPair<QString, QString>> cookies;
    QObject::connect(BrowserProfile()->cookieStore(), &QWebEngineCookieStore::cookieAdded, qApp,
                     [&](const QNetworkCookie &c) {
                         cookies.insert({c.domain(), QString::fromUtf8(c.name())});
                     });
    bool loggedIn = false;
    QEventLoop loop;
    Tfmtbweb *w = ShowTbLogin(&loop, [&](const QString &) { loggedIn = true; });
    QObject::connect(w, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
    FreeTbLogins();
    ReleaseBrowserProfile();
    if (!loggedIn) {
        Err(u"qarvelo-cli: the login window was closed without a login."_s);
        return ExitFailed;
    }
    const QString file = GetExePath() + u"browser/storage/Cookies"_s;
    const QDeadlineTimer deadline(10000);
    while (!CookiesOnDisk(file, cookies) && !deadline.hasExpired()) {
        QEventLoop poll;
        QTimer::singleShot(50, &poll, &QEventLoop::quit);
        poll.exec();
    }
    if (!CookiesOnDisk(file, cookies))
        Err(u"qarvelo-cli: the login may not have been saved; run login again if a later "
            "collection is not logged in."_s);
    Err(u"qarvelo-cli: logged in."_s);
    return ExitOk;
}

int Export(const QString &key, const QString &file, const TFieldSelection &sel)
{
    TStoreSession store;
    if (!store.Open())
        return store.OpenError();
    const TKeyInfo *k = store.Find(key);
    if (!k)
        return UnknownKeyword(key);
    QString titles;
    for (int i = 0; i < ExportFieldCount; ++i)
        if (sel[i])
            JoinText(titles, QString::fromUtf16(ExportFields[i].Title), u"\t"_s);

    QEventLoop loop;
    TCliExportSink sink(loop);
    bool started = false;
    try {
        started = ExcelFile(sink.Handle(), k->ID, titles, file, sel);
    } catch (const TSQLiteError &e) {
        return StoreError(e);
    }
    if (!started) {
        Err(u"qarvelo-cli: \"%1\" has no records; no file was written."_s.arg(k->KeyName));
        return ExitFailed;
    }
    loop.exec();
    if (!sink.error.isEmpty()) {
        Err(u"qarvelo-cli: the export failed: "_s + sink.error);
        return ExitFailed;
    }
    Err(u"%1: records written to %2"_s.arg(k->KeyName, QDir::toNativeSeparators(file)));
    for (const QString &more : std::as_const(sink.moreFiles))
        Err(u"continued in "_s + QDir::toNativeSeparators(more));
    return ExitOk;
}

// ---- arguments ----

bool ValidKeyword(const QString &key, QString *why)
{
    if (key.isEmpty()) {
        *why = u"the keyword is empty."_s;
        return false;
    }
    for (const QChar c : key)
        if (c.category() == QChar::Other_Control) {
            *why = u"the keyword holds a control character."_s;
            return false;
        }
    return true;
}

// "1,2,5" into a selection of export positions 1 to 28.
bool ParseFields(const QString &spec, TFieldSelection &sel, QString *why)
{
    sel.fill(0);
    const QStringList parts = spec.split(u',');
    for (const QString &p : parts) {
        bool ok = false;
        const int pos = p.trimmed().toInt(&ok);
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

int Run(const QStringList &args)
{
    if (args.isEmpty())
        return UsageError(u"no command given."_s);
    if (args.contains(u"--help"_s) || args.contains(u"-h"_s)) {
        std::fputs(kUsage, stdout);
        std::fflush(stdout);
        return ExitUsage;
    }

    const QString cmd = args.first();
    QStringList pos;
    bool reviews = false;
    QString fields;
    bool haveFields = false;
    bool optionsEnd = false;
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (optionsEnd || !a.startsWith(u'-') || a == u"-"_s) {
            pos << a;
        } else if (a == u"--"_s) {
            optionsEnd = true;
        } else if (a == u"--reviews"_s && cmd == u"collect"_s) {
            reviews = true;
        } else if (a == u"--fields"_s && cmd == u"export"_s) {
            if (++i >= args.size())
                return UsageError(u"--fields needs a list of positions."_s);
            fields = args.at(i);
            haveFields = true;
        } else if (a.startsWith(u"--fields="_s) && cmd == u"export"_s) {
            fields = a.mid(9);
            haveFields = true;
        } else {
            return UsageError(u"unknown option \"%1\" for %2."_s.arg(a, cmd));
        }
    }

    const auto count = [&](int want, const QString &form) {
        if (pos.size() == want)
            return true;
        UsageError(u"usage: qarvelo-cli "_s + form);
        return false;
    };
    QString why;
    const auto keyword = [&](QString &key) {
        key = pos.first().trimmed();
        if (ValidKeyword(key, &why))
            return true;
        UsageError(why);
        return false;
    };
    QString key;

    if (cmd == u"collect"_s) {
        if (!count(1, u"collect KEYWORD [--reviews]"_s) || !keyword(key))
            return ExitUsage;
        return Collect(key, reviews);
    }
    if (cmd == u"list"_s) {
        if (!count(0, u"list"_s))
            return ExitUsage;
        return List();
    }
    if (cmd == u"export"_s) {
        if (!count(2, u"export KEYWORD FILE [--fields 1,2,...]"_s) || !keyword(key))
            return ExitUsage;
        if (pos.at(1).isEmpty())
            return UsageError(u"the file name is empty."_s);
        TFieldSelection sel;
        sel.fill(1);
        if (haveFields && !ParseFields(fields, sel, &why))
            return UsageError(why);
        return Export(key, pos.at(1), sel);
    }
    if (cmd == u"login"_s) {
        if (!count(0, u"login"_s))
            return ExitUsage;
        return Login();
    }
    if (cmd == u"clear"_s || cmd == u"delete"_s) {
        if (!count(1, cmd + u" KEYWORD"_s) || !keyword(key))
            return ExitUsage;
        return Clear(key, cmd == u"delete"_s);
    }
    return UsageError(u"unknown command \"%1\"."_s.arg(cmd));
}

} // namespace

int main(int argc, char *argv[])
{
    // No window but the login's: the hidden page loader runs off-screen.
    const bool login = argc > 1 && std::strcmp(argv[1], "login") == 0;
    if (!login && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    return Run(args);
}
