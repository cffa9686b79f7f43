#include "fmtbmain.h"

#include "appicon.h"
#include "backups.h"
#include "browserprofile.h"
#include "checkhost.h"
#include "collectservice.h"
#include "collectsession.h"
#include "datamanager.h"
#include "datapath.h"
#include "datastore.h"
#include "errortext.h"
#include "exportflow.h"
#include "exportprogress.h"
#include "fmkeys.h"
#include "fmtbweb.h"
#include "followpane.h"
#include "frmuppro.h"
#include "gethtmldata.h"
#include "global.h"
#include "keyschedule.h"
#include "keysunit.h"
#include "makerinfo.h"
#include "msgbox.h"
#include "pageloader.h"
#include "qarveloversion.h"
#include "resultlist.h"
#include "runalerts.h"
#include "schema.h"
#include "settings.h"
#include "traykeeper.h"
#include "traystart.h"
#include "updatestarter.h"
#include "wallguard.h"
#include "windowruns.h"
#include "windowschedule.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMutexLocker>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

std::atomic<bool> Tfmtbmain::s_updateLeftRunning{false};

namespace {

const QString kTitle = u"Qarvelo V"_s + QLatin1StringView(QARVELO_VERSION_SHORT);
const QString kCaption = u"提示"_s;
const QString kRunning = u"搜索中..."_s;
const QString kEnded = u"已结束"_s;

} // namespace

Tfmtbmain::Tfmtbmain(int pageTimeoutMs, QWidget *parent) : QMainWindow(parent)
{
    setObjectName(u"fmtbmain"_s);
    BuildLayout();
    // The hidden browser: the loader's own, on the program's one profile, made for a load
    // and let go while no collector runs, so that an idle window sleeps.
    m_loader = new TPageLoader(BrowserProfile, pageTimeoutMs, this);
    m_loader->ReleaseWhenIdle(TPageLoader::DefaultIdleMs, [] { return LiveCollectors() > 0; });
}

int Tfmtbmain::LiveCollectors()
{
    return TCollectSession::LiveCollectors();
}

Tfmtbmain::~Tfmtbmain()
{
    FormDestroy();
    delete m_loader; // its browser before the profile, which main() releases after the window
}

bool Tfmtbmain::OpenStore(QString *error)
{
    // A damaged file is never written: it opens to read, or a backup takes its place (once)
    // and the store opens again.
    for (bool restored = false;; restored = true) {
        QString damage;
        try {
            m_store = std::make_unique<TDataStore>();
            m_store->OpenWriterOrReader();
            damage = m_store->DamageWhy();
        } catch (const TSQLiteError &e) {
            m_store.reset();
            if (!Schema::IsDamage(e.code()) || restored) {
                if (error)
                    *error = u"无法打开"_s + ErrorText(e);
                return false;
            }
            damage = e.message(); // not even readable
        } catch (const std::exception &e) {
            m_store.reset();
            if (error)
                *error = u"无法打开"_s + ErrorText(e);
            return false;
        }
        if (damage.isEmpty())
            return true;
        const QList<Backups::TBackup> backups = Backups::List();
        QString text =
            u"数据库文件 %1 已损坏（%2），没有做任何更改。"_s.arg(TDataStore::FileName(), damage);
        if (restored || backups.isEmpty()) {
            text += backups.isEmpty() ? u"还没有备份：请先把这个文件复制到别处保存。"_s : QString();
            if (!m_store) {
                if (error)
                    *error = text;
                return false;
            }
            ShowMsg(text + u"本窗口只能查看能读出的数据，不能采集或修改。"_s, kCaption,
                    MSG_WARNING);
            return true;
        }
        text += u"选“从备份恢复”用最新的备份（%1）替换它（损坏的文件改名后留在原处）并重新打开；"
                "选“只读打开”只查看能读出的数据，不能采集或修改。"_s.arg(
                    backups.first().made.toString(u"yyyy-MM-dd HH:mm"_s));
        if (ShowMsg(text, kCaption, MSG_QUESTION_RESTORE) == ID_OK) {
            try {
                m_store.reset();
                TDataStore().Restore(1);
                continue;
            } catch (const std::exception &e) {
                ShowMsg(u"无法从备份恢复："_s + ErrorText(e), kCaption, MSG_ERROR);
                return OpenReadOnlyAfterFailedRestore(error);
            }
        }
        if (!m_store) {
            if (error)
                *error = u"数据库文件 %1 已损坏（%2）"_s.arg(TDataStore::FileName(), damage);
            return false;
        }
        return true;
    }
}

bool Tfmtbmain::OpenReadOnlyAfterFailedRestore(QString *error)
{
    // The damaged file is in its place still (a restore that fails puts it back).
    try {
        m_store = std::make_unique<TDataStore>();
        m_store->OpenWriterOrReader();
        return true;
    } catch (const std::exception &e) {
        m_store.reset();
        if (error)
            *error = u"无法打开"_s + ErrorText(e);
        return false;
    }
}

bool Tfmtbmain::FormCreate(QString *error)
{
    QApplication::setApplicationName(kTitle);
    m_tray = new TTrayKeeper(TrayIcon1, this, kTitle, this);
    connect(m_tray, &TTrayKeeper::RestoreRequested, this, &Tfmtbmain::ShowMainForm);
    setWindowTitle(kTitle);
    TbWebInfo = TTbWebInfo();
    if (!OpenStore(error))
        return false;
    objKeys = m_store->Keys();
    // Another Qarvelo program collects into this data folder, or the file is read-only: the
    // window shows what is stored and collects nothing until it can write. (A damaged file
    // said so already.)
    if (!m_store->ReadOnlyWhy().isEmpty() && m_store->DamageWhy().isEmpty())
        ShowMsg(u"数据库文件 %1：%2。本窗口只能查看已采集的数据，不能采集或修改。"_s.arg(
                    TDataStore::FileName(), m_store->ReadOnlyWhy()),
                kCaption, MSG_INFO);
    objframe = nullptr;
    bClose = false;
    StartHostProbes();
    iMaxObj = 0;
    RatePageLock = CreateRatePageLock();
    m_list->SetStore(objKeys);
    m_list->follow->SetStore(m_store->Data());
    RunAlerts::SetListener([this](const QList<TAlert> &alerts) {
        // A scheduled run's alerts go with its end-of-run notification.
        const bool scheduled = m_schedule && m_schedule->TakesAlerts(alerts);
        m_list->follow->Raised(alerts, scheduled ? nullptr : TrayIcon1);
    });
    TWindowRuns::ConnectChangesExport(this, *m_store->Data(), m_list, pnlexport);
    m_host = std::make_unique<TCollectService>(m_loader, objKeys);
    // Records of a keyword deleted while its collector ran are dropped.
    m_host->WantsRecord = [this](const TTbInfo &tb) { return FindKeyFrame(tb.TID) != nullptr; };
    // Only a row the database took is counted and listed: a shop it already held is not
    // a second record.
    connect(m_host.get(), &TCollectService::RecordStored, this, [this](const TTbInfo &tb) {
        m_tray->RecordStored(tb);
        if (tb.badd)
            ShowTbItem(tb, true);
    });
    m_wall = new TWallGuard(true, this);
    connect(m_host.get(), &TCollectService::WallReached, m_wall, &TWallGuard::WallReached);
    connect(m_wall, &TWallGuard::Passed, this, [this](TPageKind kind, const QString &cookies) {
        if (kind == TPageKind::Login)
            SetTbCookies(cookies);
    });
    m_wall->ShowOnPanels([this] { return QList<TWallPanel *>(m_frames.begin(), m_frames.end()); });
    m_loader->Load(QUrl(Settings::HomeBase() + u"/"_s), {});
    StartSchedule();
    LoadKeyFrames();
    TrayStart::AddMenuAction(popsys, N3, kCaption);
    TrayIcon1->show();
    m_created = true;
    return true;
}

void Tfmtbmain::FormDestroy()
{
    if (!m_created)
        return;
    m_created = false;
    // The host first: collectors still waiting are released and nothing reaches the
    // window any more; the page loader's queued answers go with it.
    m_host.reset();
    delete m_wall; // collectors waiting at the wall end; its window goes before the profile
    m_wall = nullptr;
    delete pnlexport; // exports still running go on without reporting
    pnlexport = nullptr;
    delete m_loader;
    m_loader = nullptr;
    ClearKeyFrames();
    RatePageLock.reset(); // running collectors keep their own share of the lock
    m_list->SetStore(nullptr);
    m_list->follow->SetStore(nullptr);
    RunAlerts::SetListener({});
    objKeys = nullptr;
    // The probe list only: probes and the update thread free themselves. Without the
    // receiver their reports are dropped, and their end handlers go with the starter.
    bool updateLeft = m_updateRunning;
    for (const QPointer<TCheckHost> &p : std::as_const(objUpdate->SLTH))
        updateLeft = updateLeft || (p && !p->isFinished());
    s_updateLeftRunning = updateLeft;
    delete objUpdate;
    objUpdate = nullptr;
    delete m_updateProgress;
    m_updateProgress = nullptr;
    WaitForExportWorkers(); // their reads end before the database closes
    m_store.reset();        // releases the writer lock
}

void Tfmtbmain::StartHostProbes()
{
    m_updateProgress = new TUpdateProgress(this, this);
    objUpdate = new TUpdateStarter(m_updateProgress, this);
    connect(objUpdate, &TUpdateStarter::raceDecided, this,
            [this](const QString &host) { m_updateRunning = !host.isEmpty(); });
    connect(objUpdate, &TUpdateStarter::updateEnded, this, [this] { m_updateRunning = false; });
    objUpdate->StartHostProbes(); // no update host configured: nothing runs
}

void Tfmtbmain::closeEvent(QCloseEvent *e)
{
    if (bClose) {
        e->accept();
        return;
    }
    // The close button only sends the program to the tray; collectors go on.
    e->ignore();
    hide();
    if (m_tray)
        m_tray->ClosedToTray();
}

void Tfmtbmain::ShowMainForm()
{
    show();
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
}

void Tfmtbmain::N3Click()
{
    if (ShowMsg(QuitQuestion(), kCaption, MSG_QUESTION) == ID_CANCEL)
        return;
    ExitApp();
}

QString Tfmtbmain::QuitQuestion() const
{
    // Quitting stops every collection: the user sees which before saying yes.
    QStringList running, paused;
    for (auto it = m_frames.crbegin(); it != m_frames.crend(); ++it)
        if ((*it)->IsCollecting())
            ((*it)->IsPaused() ? paused : running) << u"“"_s + (*it)->KeyName() + u"”"_s;
    QString text;
    if (!running.isEmpty())
        text += u"正在采集：%1。\n"_s.arg(running.join(u"、"_s));
    if (!paused.isEmpty())
        text += u"已暂停：%1。\n"_s.arg(paused.join(u"、"_s));
    if (!text.isEmpty())
        text += u"退出将停止这些采集。\n"_s;
    return text + u"确定要退出["_s + kTitle + u"]吗？"_s;
}

void Tfmtbmain::ExitApp()
{
    hide();
    bClose = true;
    close();
    QCoreApplication::quit();
}

void Tfmtbmain::Label9Click()
{
    if (kSupportQQ.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(kSupportQQ);
    ShowMsg(u"客服QQ已复制！"_s, kCaption, MSG_INFO);
}

void Tfmtbmain::Label13Click()
{
    if (!kMakerUrl.isEmpty())
        QDesktopServices::openUrl(QUrl(kMakerUrl));
}

// ---- keyword panels ----

Tfmkeys *Tfmtbmain::NewKeyFrame(TKeyInfo *key)
{
    ++iMaxObj;
    auto *f = new Tfmkeys(sbox->widget());
    f->setObjectName(u"fm"_s + QString::number(iMaxObj));
    ConnectKeyFrame(f);
    m_sboxLayout->insertWidget(0, f); // above every panel made before
    m_frames << f;
    f->setFocusPolicy(Qt::ClickFocus); // UpdatePanelTabStop chooses the one Tab stop
    f->KeyID = key->ID;
    f->lblkeys->setText(key->KeyName);
    f->chkpl->setChecked(key->bHzc == 1);
    f->SetEvent();
    f->SetCount(key->datacount);
    try {
        f->ShowStanding(TRunStore::Standing(objKeys->Db(), key->ID));
    } catch (const TSQLiteError &) {
        // The panel says 未开始 until the database answers; its list shows the error.
    }
    return f;
}

// What the user asks of a panel, carried out here.
void Tfmtbmain::ConnectKeyFrame(Tfmkeys *f)
{
    connect(f, &Tfmkeys::Selected, this, [this, f] {
        if (objframe && objframe != f)
            objframe->SetSelected(false);
        SetEditText(f->KeyName(), f);
        f->SetSelected(true);
        UpdatePanelTabStop();
        m_list->ShowKeyword(f->KeyID, f->KeyName());
    });
    connect(f, &Tfmkeys::MoveRequested, this, [this, f](int step) {
        // m_frames is oldest first; the side bar shows the newest on top. The keyboard
        // shows the keyword it moves to: the one mark on the side bar stays the one on view.
        const qsizetype at = m_frames.indexOf(f) - step;
        if (at >= 0 && at < m_frames.size()) {
            Tfmkeys *to = m_frames[at];
            to->lblkeysClick();
            to->setFocus(Qt::TabFocusReason);
            sbox->ensureWidgetVisible(to);
        }
    });
    connect(f->scheduleRow, &TKeyScheduleRow::EditRequested, this,
            [this, f] { m_schedule->Edit(this, f->scheduleRow, f->KeyID, f->KeyName()); });
    // Starting a keyword shows it.
    connect(f, &Tfmkeys::StartRequested, this, [this, f] {
        SearchWork(f->KeyName());
        f->lblkeysClick();
    });
    connect(f, &Tfmkeys::RefreshRequested, this, [this, f] {
        SearchWork(f->KeyName(), true);
        f->lblkeysClick();
    });
    // A stopped keyword is free at once: a new start makes a new session while the stopped
    // one winds down.
    connect(f, &Tfmkeys::StopRequested, this, [f] {
        if (TCollectSession *s = f->Session())
            s->Stop();
        f->SetSession(nullptr);
    });
    connect(f, &Tfmkeys::PauseRequested, this, [this, f] {
        if (f->IsCollecting()) {
            f->Session()->Pause();
            m_tray->RunPaused(f->Session(), true);
        }
    });
    connect(f, &Tfmkeys::ResumeRequested, this, [this, f] {
        if (f->IsCollecting()) {
            f->Session()->Resume();
            m_tray->RunPaused(f->Session(), false);
        }
    });
    connect(f, &Tfmkeys::DeleteRequested, this, [this, f] { DelKeys(f->KeyName()); });
    connect(f, &Tfmkeys::ClearRequested, this, [this, f] {
        // The panel keeps its count when the database did not clear (the box said why).
        if (DelKeyItems(f->KeyName())) {
            f->SetCount(0);
            f->ShowStanding({});
        }
    });
    connect(f, &Tfmkeys::ExportRequested, this, [this, f] { ExportRecords(f->KeyName()); });
    connect(f, &Tfmkeys::ReviewsToggled, this, [this, f](bool checked) {
        if (checked && !TbWebInfo.BLogined) {
            // As the top box: the login first; the option is kept once it is done.
            QPointer<Tfmkeys> panel = f;
            const QString key = f->KeyName();
            OpenReviewLogin([this, panel, key](bool loggedIn) {
                if (!panel || !panel->chkpl->isChecked())
                    return;
                if (loggedIn) {
                    if (!SetHzc(key, true))
                        panel->UntickReviews();
                    return;
                }
                panel->UntickReviews();
                ShowMsg(u"没有登录淘宝，已取消勾选“%1”的“评论”。"_s.arg(key), kCaption, MSG_INFO);
            });
            return;
        }
        if (!SetHzc(f->KeyName(), checked))
            f->UntickReviews();
    });
    connect(f, &Tfmkeys::WallPassRequested, this, [this] {
        if (m_wall)
            m_wall->OpenPassWindow();
    });
}

void Tfmtbmain::LoadKeyFrames()
{
    ClearKeyFrames();
    QList<std::pair<TKeyScheduleRow *, qint32>> rows;
    for (TKeyInfo *k : std::as_const(objKeys->SLKeys)) {
        const Tfmkeys *f = NewKeyFrame(k);
        rows.append({f->scheduleRow, f->KeyID});
    }
    m_schedule->ShowOn(rows); // the schedules read once for every panel
    UpdatePanelTabStop();
}

void Tfmtbmain::ClearKeyFrames()
{
    objframe = nullptr;
    const QList<Tfmkeys *> frames = std::exchange(m_frames, {});
    qDeleteAll(frames);
}

Tfmkeys *Tfmtbmain::FindKeyFrame(int id) const
{
    for (Tfmkeys *f : m_frames)
        if (f->KeyID == id)
            return f;
    return nullptr;
}

Tfmkeys *Tfmtbmain::FindKeyFrameByName(const QString &key) const
{
    for (auto it = m_frames.crbegin(); it != m_frames.crend(); ++it)
        if ((*it)->KeyName() == key)
            return *it;
    return nullptr;
}

void Tfmtbmain::RemoveKeyFrame(const QString &key)
{
    Tfmkeys *f = FindKeyFrameByName(key);
    if (!f)
        return;
    m_frames.removeOne(f);
    if (objframe == f)
        objframe = nullptr;
    UpdatePanelTabStop();
    f->hide();
    f->deleteLater(); // its own button's click may still be running
}

void Tfmtbmain::UpdatePanelTabStop()
{
    // One Tab stop among the panels: the keyword on view, else the newest. ↑ and ↓ go on
    // from there.
    Tfmkeys *stop = objframe && m_frames.contains(objframe.data()) ? objframe.data()
                    : m_frames.isEmpty()                           ? nullptr
                                                                   : m_frames.last();
    if (m_tabStop && m_tabStop != stop)
        m_tabStop->setFocusPolicy(Qt::ClickFocus);
    m_tabStop = stop;
    if (!stop)
        return;
    stop->setFocusPolicy(Qt::StrongFocus);
    QWidget::setTabOrder(chkhzc, stop);
    QWidget::setTabOrder(stop, m_list->tabs->tabBar());
}

void Tfmtbmain::SetEditText(const QString &skey, Tfmkeys *obj)
{
    edtkeys->setText(skey);
    objframe = obj;
}

// ---- search workflow ----

void Tfmtbmain::btnsearchClick()
{
    const QString key = edtkeys->text().trimmed();
    if (key.isEmpty()) {
        ShowMsg(u"请输入搜索关键词！"_s, kCaption, MSG_INFO);
        return;
    }
    SearchWork(key);
    // The list turns to the keyword searched for.
    const TKeyInfo *ki = objKeys ? objKeys->GetKey(key) : nullptr;
    if (Tfmkeys *f = ki ? FindKeyFrameByName(ki->KeyName) : nullptr)
        f->lblkeysClick();
}

void Tfmtbmain::SearchWork(const QString &key, bool refresh)
{
    if (!objKeys)
        return;
    if (!CanWrite())
        return;
    TKeyInfo *ki = objKeys->GetKey(key);
    if (!ki) {
        qint8 added = 0;
        try {
            added = objKeys->AddKey(key, chkhzc->isChecked());
        } catch (const TSQLiteError &e) {
            ShowStoreError(u"关键词添加失败"_s, e);
            return;
        }
        if (added != 1) {
            ShowMsg(u"关键词添加失败！"_s, kCaption, MSG_INFO);
            return;
        }
        ki = objKeys->GetKey(key);
        if (!ki)
            return;
        m_list->ShowNoKeyword(); // there is a keyword to choose now
    }
    // One collector per keyword: a keyword already running or paused is shown, not
    // started a second time.
    if (Tfmkeys *f = FindKeyFrameByName(ki->KeyName); f && f->IsCollecting()) {
        sbox->ensureWidgetVisible(f);
        return;
    }
    auto *session = new TCollectSession(*m_host, m_wall->Gate(), RatePageLock, this);
    try {
        session->Start({ki->KeyName, ki->ID, ki->SearchPage, ki->bHzc == 1, refresh});
    } catch (const std::exception &e) {
        delete session;
        ShowMsg(ErrorText(e), kCaption, MSG_ERROR);
        return;
    }
    connect(session, &TCollectSession::Ended, this, [this, session](const TSessionSummary &s) {
        OnWorkTerminate(session, s);
        session->deleteLater();
    });
    m_tray->RunStarted(session, ki->ID);
    SetKeyFrame(ki, kRunning)->SetSession(session);
}

Tfmkeys *Tfmtbmain::SetKeyFrame(TKeyInfo *key, const QString &status)
{
    Tfmkeys *f = FindKeyFrameByName(key->KeyName);
    if (!f) {
        f = NewKeyFrame(key);
        m_schedule->ShowOn({{f->scheduleRow, f->KeyID}});
    }
    UpdatePanelTabStop();
    f->ShowRunning(status); // stop and pause, however the keyword was started
    sbox->ensureWidgetVisible(f);
    return f;
}

void Tfmtbmain::SetKeyStatus(const QString &key, const QString &status)
{
    Tfmkeys *f = FindKeyFrameByName(key);
    if (!f)
        return;
    f->lblstat->setText(status);
    if (status == kEnded) {
        f->SetSession(nullptr);
        f->btnstopClick();
    }
}

// The session has written how the run ended: the window shows it.
void Tfmtbmain::OnWorkTerminate(TCollectSession *session, const TSessionSummary &s)
{
    // A scheduled run's end is told by the scheduler's notification, not a second balloon.
    const bool scheduled = m_schedule && m_schedule->IsScheduledRun(s.keyId);
    if (m_schedule)
        m_schedule->RunEnded(s);
    m_list->RunEnded(s.keyId);
    Tfmkeys *f = FindKeyFrameByName(s.keyword);
    const bool current = f && !(f->IsCollecting() && f->Session() != session);
    m_tray->RunEnded(session, s.keyword, current && !scheduled);
    if (!current)
        return; // deleted, or started again meanwhile
    m_wall->Forget(s.keyId);
    SetKeyStatus(s.keyword, kEnded);
    if (s.why == TSessionEnd::StoreFailed && s.storeError)
        ShowMsg(u"“%1”的采集已停止：%2。未存入的页面下次从这里重新采集。"_s.arg(
                    s.keyword, ErrorText(*s.storeError)),
                kCaption, MSG_ERROR);
    else if (s.why == TSessionEnd::StrangePages)
        ShowMsg(u"“%1”的采集已停止：连续%2个页面不是搜索结果页，最后一页是 %3（%4）。"_s.arg(
                    s.keyword, QString::number(TGetHtmlData::MaxStrangePages), s.strangeUrl,
                    s.strangeTitle),
                kCaption, MSG_INFO);
}

void Tfmtbmain::ShowTbItem(const TTbInfo &tb, bool store)
{
    if (store) {
        if (Tfmkeys *f = FindKeyFrame(tb.TID))
            f->SetCount(objKeys->Count(tb.TID));
    }
    m_list->ShowTbItem(tb, store);
}

void Tfmtbmain::chkhzcClick()
{
    if (!chkhzc->isChecked() || TbWebInfo.BLogined)
        return;
    OpenReviewLogin([this](bool loggedIn) {
        // Review counts need the login: without it the box would promise what cannot come.
        if (loggedIn || !chkhzc->isChecked())
            return;
        chkhzc->setChecked(false);
        ShowMsg(u"没有登录淘宝，已取消勾选“采集好中差评数量”。"_s, kCaption, MSG_INFO);
    });
}

bool Tfmtbmain::SetHzc(const QString &Keys, bool BHzc)
{
    if (BHzc && !TbWebInfo.BLogined)
        return false; // the boxes open the login window first (OpenReviewLogin)
    if (!CanWrite())
        return false;
    try {
        objKeys->SetKeyHzc(Keys, BHzc);
    } catch (const TSQLiteError &e) {
        ShowStoreError(u"设置失败"_s, e);
        return false;
    }
    if (TKeyInfo *k = objKeys->GetKey(Keys))
        k->bHzc = BHzc ? 1 : 0;
    return true;
}

void Tfmtbmain::SetTbCookies(const QString &scookies)
{
    TbWebInfo.BLogined = true;
    TbWebInfo.Cookies = scookies;
}

void Tfmtbmain::OpenReviewLogin(const std::function<void(bool loggedIn)> &done)
{
    // One login window, whichever box asked: each box hears how it ended.
    if (!m_login)
        m_login = ::ShowTbLogin(this, [this](const QString &scookies) { SetTbCookies(scookies); });
    connect(m_login, &Tfmtbweb::TbLoginDone, this, [done] { done(true); });
    connect(m_login, &Tfmtbweb::TbLoginCancelled, this, [done] { done(false); });
    m_login->show();
    m_login->raise();
    m_login->activateWindow();
}

void Tfmtbmain::ExportRecords(const QString &Keys)
{
    if (!objKeys || !m_store)
        return;
    // With a filter or sort on, the dialog offers to export what the list shows.
    const TKeyInfo *k = objKeys->GetKey(Keys);
    const TListQuery shown = m_list->Query();
    const bool offer = k && k->ID == m_list->ShownKeyId() && m_list->Narrowed();
    ::ExportRecords(this, *m_store->Data(), *objKeys, pnlexport, Keys, offer ? &shown : nullptr);
}

// ---- result list ----

bool Tfmtbmain::CanWrite()
{
    try {
        m_store->BecomeWriter();
        return true;
    } catch (const TSQLiteError &e) {
        ShowStoreError(u"不能写入"_s, e);
        return false;
    }
}

void Tfmtbmain::ShowStoreError(const QString &what, const TSQLiteError &e)
{
    ShowMsg(what + u"："_s + ErrorText(e), kCaption, MSG_ERROR);
}

bool Tfmtbmain::DelKeyItems(const QString &Keys)
{
    TKeyInfo *k = objKeys->GetKey(Keys);
    if (!k || !CanWrite())
        return false;
    try {
        objKeys->ClearKeyList(k->ID);
    } catch (const TSQLiteError &e) {
        ShowStoreError(u"删除失败"_s, e);
        return false;
    }
    m_list->KeyCleared(k->ID);
    ShowMsg(u"已清空“%1”的全部记录。"_s.arg(k->KeyName), kCaption, MSG_INFO);
    return true;
}

bool Tfmtbmain::DelKeys(const QString &Keys)
{
    TKeyInfo *found = objKeys->GetKey(Keys);
    if (!found || !CanWrite())
        return false;
    // The database first: a keyword it did not delete keeps its panel and its collector.
    try {
        objKeys->ClearAndDelete(found->ID, Keys);
    } catch (const TSQLiteError &e) {
        ShowStoreError(u"删除失败"_s, e);
        return false;
    }
    std::unique_ptr<TKeyInfo> k(objKeys->GetKey(Keys, true));
    if (Tfmkeys *f = FindKeyFrameByName(Keys)) {
        if (TCollectSession *s = f->Session())
            s->Stop();
        f->SetSession(nullptr);
        if (objframe == f)
            objframe = nullptr;
    }
    RemoveKeyFrame(Keys);
    m_list->KeyGone(k->ID);
    m_list->ShowNoKeyword();
    const QString name = k->KeyName;
    k.reset();
    ShowMsg(u"已删除关键词“%1”及其全部记录。"_s.arg(name), kCaption, MSG_INFO);
    return true;
}
