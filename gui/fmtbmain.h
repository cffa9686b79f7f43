#pragma once
// The main window: search box, the side bar of keyword panels, the result list with its
// paging bar, the hidden browser that loads result pages for the collectors, the tray
// icon. It serves every collector request on the main thread, through TCollectService.
#include "fmkeys.h"
#include "ratepagelock.h"
#include "tbinfo.h"

#include <QMainWindow>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSplitter;
class QSystemTrayIcon;
class QTreeView;
class QVBoxLayout;
class TClickLabel;
class TCollectService;
class TCollectSession;
class TDataStore;
class TKeyInfo;
class TKeysUnit;
class TExportPanel;
class TSQLiteError;
struct TSessionSummary;
class TPageLoader;
class TResultList;
class TTrayKeeper;
class TUpdateProgress;
class TUpdateStarter;
class TWallGuard;
class TWindowSchedule;
class Tfmkeys;
class Tfmtbweb;

class Tfmtbmain : public QMainWindow
{
    Q_OBJECT
public:
    // pageTimeoutMs bounds the wait for one result page in the hidden browser.
    explicit Tfmtbmain(int pageTimeoutMs = 60000, QWidget *parent = nullptr);
    ~Tfmtbmain() override;

    // Opens the store and loads the keywords. On failure returns false with the store's
    // message; the window must then not be used. A damaged store is said in a box that offers
    // its newest backup (从备份恢复: restored, then opened) or reading what can be read.
    bool FormCreate(QString *error);

    // Collectors whose thread body has not returned yet, in the whole process.
    static int LiveCollectors();
    // Collectors, host probes or the update thread were still running when the last
    // window went; static destructors must then not run under them.
    static bool WorkersLeftRunning() { return LiveCollectors() > 0 || s_updateLeftRunning; }

    // Search workflow.
    // refresh: a new run from page 1 (a keyword never collected is collected as usual).
    void SearchWork(const QString &key, bool refresh = false);
    Tfmkeys *SetKeyFrame(TKeyInfo *key, const QString &status);
    Tfmkeys *FindKeyFrame(int id) const;
    Tfmkeys *FindKeyFrameByName(const QString &key) const;
    void SetKeyStatus(const QString &key, const QString &status);
    bool SetHzc(const QString &Keys, bool BHzc);
    void SetTbCookies(const QString &scookies);
    void SetEditText(const QString &skey, Tfmkeys *obj);

    // The result list's keyword operations; each says what the database did, true when
    // it deleted.
    bool DelKeyItems(const QString &Keys);
    bool DelKeys(const QString &Keys);
    void RemoveKeyFrame(const QString &key);
    // The keyword's records through the export dialog (what the list shows, when narrowed).
    void ExportRecords(const QString &Keys);

    void ShowMainForm();
    void ExitApp();
    // The tray menu's 退出 asks this, naming the keywords still collecting or paused.
    QString QuitQuestion() const;

    // For the keyword panels and tests.
    TResultList *ResultList() const { return m_list; }
    TKeysUnit *Keys() const { return objKeys; }
    Tfmkeys *SelectedFrame() const { return objframe; }
    QList<Tfmkeys *> KeyFrames() const { return m_frames; } // oldest first
    TPageLoader *Loader() const { return m_loader; }
    const TTbWebInfo &WebInfo() const { return TbWebInfo; }
    TUpdateStarter *UpdateStarter() const { return objUpdate; }
    TUpdateProgress *UpdateProgress() const { return m_updateProgress; }
    TWallGuard *WallGuard() const { return m_wall; }
    TTrayKeeper *TrayKeeper() const { return m_tray; }
    TWindowSchedule *Schedules() const { return m_schedule; }

    // Controls, named as the window names them.
    QWidget *Panel1, *Panel2, *Panel3, *Panel4, *Panel6;
    QLabel *Label1, *Label2, *Label12, *Image1;
    TClickLabel *Label9, *Label3, *Label4, *Label10, *Label11, *Label13, *lblpage;
    QLineEdit *edtkeys;
    QPushButton *btnsearch;
    QCheckBox *chkhzc;
    TClickLabel *lblhzc; // the review option's caption, wrapping
    QSplitter *body;     // side bar | list
    QScrollArea *sbox;
    QTreeView *lvlist;
    TExportPanel *pnlexport; // a row per running export: its file, bar `pro` and 取消
    QSystemTrayIcon *TrayIcon1;
    QMenu *popsys;
    QAction *N1, *N3;

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    bool OpenStore(QString *error);
    bool OpenReadOnlyAfterFailedRestore(QString *error);
    // A stored (or, store false, only read) record: the panel counts it, the list shows it.
    void ShowTbItem(const TTbInfo &tb, bool store);
    void OnWorkTerminate(TCollectSession *session, const TSessionSummary &s);
    // Opens the login window (or raises the open one); done says whether it logged in.
    void OpenReviewLogin(const std::function<void(bool loggedIn)> &done);
    void StartHostProbes();
    Tfmkeys *NewKeyFrame(TKeyInfo *key);
    void ConnectKeyFrame(Tfmkeys *f);
    void LoadKeyFrames();
    void UpdatePanelTabStop();
    void ClearKeyFrames();
    void btnsearchClick();
    void chkhzcClick();
    void Label9Click();
    void Label13Click();
    void N3Click();
    void FormDestroy();
    void BuildLayout();
    void StartSchedule();
    // Makes this window the writer of its data folder, or says why it cannot be.
    bool CanWrite();
    void ShowStoreError(const QString &what, const TSQLiteError &e);

    bool bClose = false;
    int iMaxObj = 0;
    TTbWebInfo TbWebInfo;
    std::unique_ptr<TDataStore> m_store;
    TKeysUnit *objKeys = nullptr; // the store's
    TRatePageLock RatePageLock;
    QPointer<Tfmkeys> objframe;
    QPointer<Tfmkeys> m_tabStop;   // the panel Tab reaches
    QPointer<Tfmtbweb> m_login;    // the login window the review boxes opened
    TResultList *m_list = nullptr; // the list, its paging bar, filter and overview
    QList<Tfmkeys *> m_frames;     // live panels, oldest first
    QVBoxLayout *m_sboxLayout = nullptr;
    TPageLoader *m_loader = nullptr;
    std::unique_ptr<TCollectService> m_host; // serves the collectors
    TWallGuard *m_wall = nullptr;            // the site's wall all collectors wait at
    TTrayKeeper *m_tray = nullptr;           // the tray icon's click, tooltip and balloons
    TWindowSchedule *m_schedule = nullptr;   // starts the keywords whose schedule is due
    // The host probes (their list SLTH) and the update they may start; the receiver of the
    // update's progress reports (WM_UPDATE_EVENT) keeps the progress dialog.
    TUpdateStarter *objUpdate = nullptr;
    TUpdateProgress *m_updateProgress = nullptr;
    bool m_updateRunning = false; // the update thread started and its end not handled yet
    bool m_created = false;

    static std::atomic<bool> s_updateLeftRunning;
};
