// The main window end to end: real window, real hidden browser, real collectors against
// the site simulator, a real database in a temporary program folder.
#include "browserprofile.h"
#include "datamanager.h"
#include "exportdialogtest.h"
#include "exportfixture.h"
#include "exportprogress.h"
#include "fmkeys.h"
#include "fmtbmain.h"
#include "fmtbweb.h"
#include "frmword.h"
#include "collectsession.h"
#include "gethtmldata.h"
#include "global.h"
#include "keyoverviewpane.h"
#include "keysunit.h"
#include "mainwindowtest.h"
#include "makerinfo.h"
#include "pageloader.h"
#include "resultlist.h"
#include "singleinstance.h"
#include "testdb.h"
#include "testsupport.h"
#include "traykeeper.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QLocalSocket>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrlQuery>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kCollectMs = 90000;

QString Offsets(const SiteSim &sim, const QString &key)
{
    QStringList out;
    for (const QJsonObject &r : sim.requests()) {
        if (r.value(u"path"_s).toString() != u"/search"_s)
            continue;
        const QUrlQuery q(r.value(u"query"_s).toString());
        if (q.queryItemValue(u"q"_s, QUrl::FullyDecoded) == key)
            out << q.queryItemValue(u"s"_s);
    }
    return out.join(u',');
}

} // namespace

class TstMainWindow : public QObject, private WindowTestState
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void searchCollectsEveryShopAndPages();
    void scriptWrittenListIsCollected();
    void twoKeywordsAtOnceEachGetTheirOwnPages();
    void emptyKeywordAndRunningKeyword();
    void pauseResumeStop();
    void deleteWhileCollectingLeavesNoRecord();
    void clearRemovesTheRecords();
    void restartResumesFromTheSavedPage();
    void destroyedWithCollectorsRunning();
    void exportFromPanel();
    void trayClickTooltipAndBalloons();
    void pausedIsNotCollectingAndQuitNamesRuns();
    void headerAndEmptyListSayWhatIsThere();
    void screenshots();
    void loginClosedUnticksTheReviewBox();
    void startupErrorWhenTheStoreCannotOpen();
    void secondStartHandsOverAndExitsZero();
    void idleBrowserLetGoAndMadeForARun();

private:
};

void TstMainWindow::initTestCase()
{
    QVERIFY2(StartSite(), qPrintable(m_sim.error()));
}

void TstMainWindow::init()
{
    OpenTest();
}

void TstMainWindow::cleanup()
{
    QVERIFY(CloseTest());
}

void TstMainWindow::cleanupTestCase()
{
    EndRun();
}

void TstMainWindow::searchCollectsEveryShopAndPages()
{
    auto w = NewMainWindow();
    QCOMPARE(w->windowTitle(), u"Qarvelo V1.1"_s);
    // The record's 25 listed fields, then 销量变化 and 排名变化.
    QCOMPARE(w->lvlist->model()->columnCount(), 27);
    Tfmkeys *f = StartKeyword(*w, u"女装"_s);
    QVERIFY(f);
    QCOMPARE(f->objectName(), u"fm1"_s);
    QCOMPARE(f->lblstat->text(), u"搜索中..."_s);
    QVERIFY(f->btnstop->isVisibleTo(f));
    QVERIFY(!f->btnstart->isVisibleTo(f));
    QVERIFY(f->btnparse->isVisibleTo(f)); // started from the search box, pausable too
    QVERIFY(WaitKeywordEnded(*w, u"女装"_s, kCollectMs));
    QCOMPARE(StoredCount(*w, u"女装"_s), 53);
    QVERIFY(f->lblcount->text().startsWith(u"已采集"_s));
    QVERIFY(f->btnstart->isVisibleTo(f));
    QVERIFY(!f->Session());

    // Selecting the keyword shows its records 50 a page, newest first.
    f->lblkeysClick();
    QCOMPARE(w->SelectedFrame(), f);
    QCOMPARE(w->edtkeys->text(), u"女装"_s);
    QCOMPARE(w->lvlist->model()->rowCount(), 50);
    QCOMPARE(w->lblpage->text(), u"第1/2页 共53条记录"_s);
    QCOMPARE(f->lblcount->text(), u"已采集53条记录"_s);
    TKeyInfo *k = w->Keys()->GetKey(u"女装"_s);
    int sum = 0;
    const TTbInfoList newest = w->Keys()->LoadKeyList(k->ID, TListQuery::NewestFirst(), 1, sum);
    QCOMPARE(w->lvlist->model()->index(0, 0).data().toString(), newest.front()->title);
    QCOMPARE(w->lvlist->model()->index(0, 0).data(Qt::UserRole).toString(),
             newest.front()->userRateUrl);
    // The picture of the window for the documentation, when asked for.
    if (const QString shot = qEnvironmentVariable("QARVELO_SCREENSHOT"); !shot.isEmpty())
        QVERIFY(w->grab().save(shot));
    QTest::mouseClick(w->Label10, Qt::LeftButton); // 下一页
    QCOMPARE(w->lvlist->model()->rowCount(), 3);
    QCOMPARE(w->lblpage->text(), u"第2/2页 共53条记录"_s);
    QTest::mouseClick(w->Label10, Qt::LeftButton); // stays on the last page
    QCOMPARE(w->lblpage->text(), u"第2/2页 共53条记录"_s);
    QTest::mouseClick(w->Label3, Qt::LeftButton); // 首页
    QCOMPARE(w->lblpage->text(), u"第1/2页 共53条记录"_s);
    QTest::mouseClick(w->Label4, Qt::LeftButton); // 上一页 on page 1
    QCOMPARE(w->lvlist->model()->rowCount(), 50);
    QTest::mouseClick(w->Label11, Qt::LeftButton); // 尾页
    QCOMPARE(w->lvlist->model()->rowCount(), 3);

    // The window's close button only hides it.
    w->close();
    QVERIFY(!w->isVisible());
    w->ShowMainForm();
    QVERIFY(w->isVisible());
}

void TstMainWindow::scriptWrittenListIsCollected()
{
    auto w = NewMainWindow();
    StartKeyword(*w, u"脚本列表"_s);
    QVERIFY(WaitKeywordEnded(*w, u"脚本列表"_s, kCollectMs));
    QCOMPARE(StoredCount(*w, u"脚本列表"_s), 25);
}

void TstMainWindow::twoKeywordsAtOnceEachGetTheirOwnPages()
{
    auto w = NewMainWindow();
    StartKeyword(*w, u"女装"_s);
    Tfmkeys *second = StartKeyword(*w, u"demo shop"_s);
    // The newer panel is on top of the side bar.
    QCOMPARE(w->KeyFrames().size(), 2);
    QCOMPARE(second->objectName(), u"fm2"_s);
    QTRY_VERIFY_WITH_TIMEOUT(second->y() < w->FindKeyFrameByName(u"女装"_s)->y(), 5000);
    // Records of a keyword not shown only count on its panel.
    second->lblkeysClick();
    QVERIFY(WaitKeywordEnded(*w, u"女装"_s, kCollectMs));
    QVERIFY(WaitKeywordEnded(*w, u"demo shop"_s, kCollectMs));
    QCOMPARE(StoredCount(*w, u"女装"_s), 53);
    QCOMPARE(StoredCount(*w, u"demo shop"_s), 45);
    second->lblkeysClick();
    QCOMPARE(w->lvlist->model()->rowCount(), 45);
    for (int i = 0; i < w->lvlist->model()->rowCount(); ++i)
        QVERIFY(!w->lvlist->model()->index(i, 0).data().toString().contains(u"女装"_s));
}

void TstMainWindow::emptyKeywordAndRunningKeyword()
{
    auto w = NewMainWindow();
    StartKeyword(*w, u"   "_s);
    QCOMPARE(m_boxes->texts(), QStringList{u"请输入搜索关键词！"_s});
    QVERIFY(w->KeyFrames().isEmpty());

    Tfmkeys *f = StartKeyword(*w, u"慢页面"_s);
    QPointer<TCollectSession> first = f->Session();
    QVERIFY(first && first->IsRunning());
    // Again from the search box: no second collector.
    StartKeyword(*w, u"慢页面"_s);
    QCOMPARE(f->Session(), first);
    QCOMPARE(Tfmtbmain::LiveCollectors(), 1);
    QCOMPARE(w->KeyFrames().size(), 1);
    f->btnstopClick();
    QVERIFY(WaitKeywordEnded(*w, u"慢页面"_s, kCollectMs));
}

void TstMainWindow::pauseResumeStop()
{
    auto w = NewMainWindow();
    StartKeyword(*w, u"慢页面"_s);
    Tfmkeys *f = w->FindKeyFrameByName(u"慢页面"_s);
    QTRY_VERIFY_WITH_TIMEOUT(f->IsCollecting() && f->Session()->Collector()->isRunning(), 10000);
    // Stop it, start from the panel's own button: pause shows there.
    f->btnstopClick();
    QVERIFY(WaitKeywordEnded(*w, u"慢页面"_s, kCollectMs));
    QTest::mouseClick(f->btnstart, Qt::LeftButton);
    QCOMPARE(f->lblstat->text(), u"搜索中..."_s);
    QVERIFY(f->btnparse->isVisibleTo(f));
    QVERIFY(f->IsCollecting());
    QPointer<TCollectSession> session = f->Session();
    QPointer<TGetHtmlData> c = session->Collector();
    QVERIFY(c);

    QTest::mouseClick(f->btnparse, Qt::LeftButton);
    QVERIFY(f->btncontinue->isVisibleTo(f));
    QVERIFY(!f->btnparse->isVisibleTo(f));
    QTRY_VERIFY_WITH_TIMEOUT(c->IsWaitingPaused(), 30000);
    const int boxes = m_boxes->boxes().size();
    QTest::mouseClick(f->btncontinue, Qt::LeftButton);
    QCOMPARE(m_boxes->boxes().size(), boxes); // resuming asks nothing
    QVERIFY(f->btnparse->isVisibleTo(f));
    QTRY_VERIFY_WITH_TIMEOUT(!c->IsWaitingPaused(), 10000);

    QTest::mouseClick(f->btnstop, Qt::LeftButton);
    QVERIFY(f->btnstart->isVisibleTo(f));
    QVERIFY(!f->IsCollecting());
    QVERIFY(session && !session->IsRunning()); // stopped, winding down
    QVERIFY(WaitKeywordEnded(*w, u"慢页面"_s, kCollectMs));
    QTRY_VERIFY_WITH_TIMEOUT(!c, 10000); // the collector freed itself
}

void TstMainWindow::deleteWhileCollectingLeavesNoRecord()
{
    auto w = NewMainWindow();
    Tfmkeys *f = StartKeyword(*w, u"慢页面"_s);
    f->lblkeysClick();
    QTRY_VERIFY_WITH_TIMEOUT(w->Keys()->Count(f->KeyID) > 0, 30000); // records are arriving
    QPointer<Tfmkeys> panel = f;
    m_boxes->clear();
    QTest::mouseClick(f->btndel, Qt::LeftButton);
    QCOMPARE(m_boxes->texts(),
             (QStringList{u"确定要删除此关键词“慢页面”吗，同时将删除所有已获取的记录！"_s,
                          u"已删除关键词“慢页面”及其全部记录。"_s}));
    QVERIFY(!w->SelectedFrame());
    // Nothing of the keyword stays on view.
    QCOMPARE(w->lvlist->model()->rowCount(), 0);
    QCOMPARE(w->lblpage->text(), QString());
    QCOMPARE(w->ResultList()->lblcaption->text(),
             u"还没有关键词：请在上方输入关键词，按“开始搜索”"_s);
    QCOMPARE(w->ResultList()->overview->KeyId(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!panel, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(Tfmtbmain::LiveCollectors() == 0, 30000);
    QVERIFY(!w->Keys()->GetKey(u"慢页面"_s));
    QCOMPARE(w->Keys()->Db().Scalar(u"select count(ID) from tbl_infos"_s), 0);
    QCOMPARE(w->Keys()->Db().Scalar(u"select count(ID) from tbl_keys"_s), 0);
    // Paging with the selection gone does nothing.
    QTest::mouseClick(w->Label10, Qt::LeftButton);
}

void TstMainWindow::clearRemovesTheRecords()
{
    auto w = NewMainWindow();
    Tfmkeys *f = StartKeyword(*w, u"女装"_s);
    QVERIFY(WaitKeywordEnded(*w, u"女装"_s, kCollectMs));
    f->lblkeysClick();
    TKeyOverviewPane *overview = w->ResultList()->overview;
    w->ResultList()->tabs->setCurrentWidget(overview);
    QTRY_COMPARE_WITH_TIMEOUT(overview->Data().total, 53, 5000);
    m_boxes->clear();
    m_boxes->queueAnswer(ID_CANCEL);
    QTest::mouseClick(f->btnclear, Qt::LeftButton);
    QCOMPARE(StoredCount(*w, u"女装"_s), 53);
    QTest::mouseClick(f->btnclear, Qt::LeftButton);
    QCOMPARE(m_boxes->texts().last(), u"已清空“女装”的全部记录。"_s);
    QCOMPARE(StoredCount(*w, u"女装"_s), 0);
    QCOMPARE(f->lblcount->text(), u"已采集0条记录"_s);
    QCOMPARE(w->Keys()->Count(f->KeyID), 0);
    // The list, its paging bar and the overview on view show the database at once.
    QCOMPARE(overview->Data().total, 0);
    QCOMPARE(w->lvlist->model()->rowCount(), 0);
    QCOMPARE(w->lblpage->text(), u"第1/1页 共0条记录"_s);
    f->lblkeysClick();
    QCOMPARE(w->lvlist->model()->rowCount(), 0);
    QCOMPARE(w->lblpage->text(), u"第1/1页 共0条记录"_s);
}

void TstMainWindow::restartResumesFromTheSavedPage()
{
    {
        auto w = NewMainWindow();
        // Its second page holds a value of the wrong type: the collector ends there and
        // that page stays the one to resume from.
        StartKeyword(*w, u"类型错误"_s);
        QVERIFY(WaitKeywordEnded(*w, u"类型错误"_s, kCollectMs));
        QCOMPARE(StoredCount(*w, u"类型错误"_s), 23);
    }
    QTRY_VERIFY_WITH_TIMEOUT(Tfmtbmain::LiveCollectors() == 0, 30000);
    auto w = NewMainWindow();
    Tfmkeys *f = w->FindKeyFrameByName(u"类型错误"_s);
    QVERIFY(f);
    // The panel says where the keyword stands, from the database.
    QCOMPARE(f->lblstat->text(), u"未完成（第2页）"_s);
    QCOMPARE(f->lblcount->text(), u"已采集23条记录"_s);
    if (const QString shots = qEnvironmentVariable("QARVELO_SCREENSHOT_DIR"); !shots.isEmpty())
        f->grab().save(shots + u"/panel-unfinished.png"_s);
    QCOMPARE(w->Keys()->GetKey(u"类型错误"_s)->SearchPage, 2);
    const QString before = Offsets(m_sim, u"类型错误"_s);
    QTest::mouseClick(f->btnstart, Qt::LeftButton);
    QVERIFY(WaitKeywordEnded(*w, u"类型错误"_s, kCollectMs));
    QVERIFY2(Offsets(m_sim, u"类型错误"_s).startsWith(before + u",20"_s),
             qPrintable(Offsets(m_sim, u"类型错误"_s)));
}

void TstMainWindow::destroyedWithCollectorsRunning()
{
    auto w = NewMainWindow();
    for (const QString &k : {u"慢页面"_s, u"女装"_s, u"demo shop"_s})
        StartKeyword(*w, k);
    QCOMPARE(Tfmtbmain::LiveCollectors(), 3);
    w->ExitApp();
    w.reset(); // neither stops nor waits for them: they find the window gone and end
    QTRY_VERIFY_WITH_TIMEOUT(Tfmtbmain::LiveCollectors() == 0, 30000);
}

void TstMainWindow::exportFromPanel()
{
    auto w = NewMainWindow();
    Tfmkeys *f = StartKeyword(*w, u"女装"_s);
    QVERIFY(WaitKeywordEnded(*w, u"女装"_s, kCollectMs));
    QVERIFY(!w->pnlexport->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(QTest::qWaitForWindowExposed(w.get()), 5000);
    const QSize before = w->size();

    const QString file = m_dir->path() + u"out/女装.xls"_s;
    QVERIFY(QDir().mkpath(m_dir->path() + u"out"_s));
    QStringList proposed;
    TSaveDialog::SetHook([&](const QString &name) {
        proposed << name;
        return file;
    });
    QStringList opened;
    TExportProgress::SetFolderOpener([&](const QString &folder) { opened << folder; });
    const auto unhook = qScopeGuard([] {
        TSaveDialog::SetHook({});
        TExportProgress::SetFolderOpener({});
    });
    // The dialog runs modally inside the button's click: answer it once it is up.
    WhenDialogShows(w.get(), [&](Tfmword *fm) {
        QTest::mouseClick(fm->Button3, Qt::LeftButton); // every field stays chosen
        QTest::mouseClick(fm->Button2, Qt::LeftButton);
    });
    m_boxes->clear();
    QTest::mouseClick(f->btnexport, Qt::LeftButton);
    QCOMPARE(proposed, QStringList{u"女装.xls"_s});
    // Its row is up at once, naming the keyword and the file; the window keeps its size.
    QCOMPARE(w->pnlexport->Running().size(), 1);
    QCOMPARE(w->pnlexport->Running().first()->lblexport->text(), u"正在导出“女装”到 女装.xls"_s);
    QVERIFY(w->pnlexport->isVisible());
    QCOMPARE(w->size(), before);

    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->texts().size(), 1, 30000);
    QVERIFY(m_boxes->texts().first().startsWith(u"导出完毕！\n文件："_s));
    QVERIFY(m_boxes->texts().first().contains(QDir::toNativeSeparators(file)));
    QCOMPARE(opened, QStringList{QFileInfo(file).absolutePath()});
    QVERIFY(!w->pnlexport->isVisible());
    QCOMPARE(w->size(), before);

    QString error;
    const QList<QStringList> rows = ReadWithXlrd(file, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(rows.size(), 1 + 53);
    QCOMPARE(rows.first().first(), u"店铺名称"_s);
    QCOMPARE(rows.first().size(), 28);
    TKeyInfo *k = w->Keys()->GetKey(u"女装"_s);
    int sum = 0;
    QSet<QString> stored, exported;
    for (int page = 1; page <= 2; ++page)
        for (const auto &t : w->Keys()->LoadKeyList(k->ID, TListQuery::NewestFirst(), page, sum))
            stored << CodePage::FromCell(CodePage::ToCell(t->title)); // as GBK holds it
    for (qsizetype r = 1; r < rows.size(); ++r)
        exported << rows.at(r).first();
    QCOMPARE(exported, stored);
}

void TstMainWindow::pausedIsNotCollectingAndQuitNamesRuns()
{
    auto w = NewMainWindow();
    const QString ask = u"确定要退出[Qarvelo V1.1]吗？"_s;
    QCOMPARE(w->QuitQuestion(), ask);
    Tfmkeys *f = StartKeyword(*w, u"慢页面"_s);
    QCOMPARE(w->TrayIcon1->toolTip(), u"Qarvelo V1.1\n正在采集1个关键词"_s);
    // 退出 in the tray menu, answered 取消: the question names the running keyword.
    m_boxes->clear();
    m_boxes->queueAnswer(ID_CANCEL);
    w->N3->trigger();
    QCOMPARE(m_boxes->texts(),
             QStringList{u"正在采集：“慢页面”。\n退出将停止这些采集。\n"_s + ask});
    QVERIFY(w->isVisible());

    QTest::mouseClick(f->btnparse, Qt::LeftButton);
    QCOMPARE(w->TrayIcon1->toolTip(), u"Qarvelo V1.1\n没有正在采集的关键词，1个已暂停"_s);
    QCOMPARE(w->QuitQuestion(), u"已暂停：“慢页面”。\n退出将停止这些采集。\n"_s + ask);
    QTest::mouseClick(f->btncontinue, Qt::LeftButton);
    QCOMPARE(w->TrayIcon1->toolTip(), u"Qarvelo V1.1\n正在采集1个关键词"_s);
    QTest::mouseClick(f->btnstop, Qt::LeftButton);
    QVERIFY(WaitKeywordEnded(*w, u"慢页面"_s, kCollectMs));
    QCOMPARE(w->QuitQuestion(), ask);
    QCOMPARE(w->TrayIcon1->toolTip(), u"Qarvelo V1.1\n没有正在采集的关键词"_s);
}

void TstMainWindow::headerAndEmptyListSayWhatIsThere()
{
    auto w = NewMainWindow();
    TResultList *list = w->ResultList();
    // No keyword yet: the list says how to get one; the paging bar says nothing.
    QCOMPARE(list->lblcaption->text(), u"还没有关键词：请在上方输入关键词，按“开始搜索”"_s);
    QCOMPARE(w->lblpage->text(), QString());
    // A support line or maker link only when the build named one.
    QCOMPARE(w->Label9->isVisible(), !kSupportQQ.isEmpty());
    QCOMPARE(w->Image1->isVisible(), !kSupportQQ.isEmpty());
    QCOMPARE(w->Label13->isVisible(), !kMakerUrl.isEmpty());
    QVERIFY(!w->Label9->text().contains(u"800000000"_s));

    // The line under the review option follows its last text line, wrapped or not.
    const auto *line = w->Panel1->findChild<QFrame *>(u"GroupBox1"_s, Qt::FindDirectChildrenOnly);
    QVERIFY(line);
    for (const int width : {1300, 760}) {
        w->resize(width, 600);
        QTRY_COMPARE_WITH_TIMEOUT(w->width(), width, 5000);
        QTRY_VERIFY(w->lblhzc->height() == w->lblhzc->heightForWidth(w->lblhzc->width()));
        // From the option's last text line, not from its label's edge.
        const int textBottom = w->lblhzc->y() + w->lblhzc->heightForWidth(w->lblhzc->width());
        const int gap = line->geometry().top() - textBottom;
        QVERIFY2(gap < w->lblhzc->fontMetrics().height() * 3 / 2, // spacing, not a text line
                 qPrintable(u"width %1: %2 px under the option"_s.arg(width).arg(gap)));
    }

    // The list's captions of the year's review counts say 半年前, as the export does.
    for (int column = 22; column <= 24; ++column) {
        const QString caption = w->lvlist->model()->headerData(column, Qt::Horizontal).toString();
        QVERIFY2(caption.startsWith(u"半年前"_s), qPrintable(caption));
    }

    // A keyword added but not chosen: the list asks to choose one.
    w->SearchWork(u"女装"_s);
    QCOMPARE(list->lblcaption->text(), u"请在左侧选择一个关键词"_s);
    QVERIFY(WaitKeywordEnded(*w, u"女装"_s, kCollectMs));
}

void TstMainWindow::trayClickTooltipAndBalloons()
{
    auto w = NewMainWindow();
    TTrayKeeper *tray = w->TrayKeeper();
    QSignalSpy balloons(tray, &TTrayKeeper::BalloonShown);
    QCOMPARE(w->TrayIcon1->toolTip(), u"Qarvelo V1.1\n没有正在采集的关键词"_s);
    StartKeyword(*w, u"女装"_s);
    QCOMPARE(w->TrayIcon1->toolTip(), u"Qarvelo V1.1\n正在采集1个关键词"_s);

    // Closed to the tray: a balloon says where Qarvelo went and how to end it.
    w->close();
    QVERIFY(!w->isVisible());
    QCOMPARE(balloons.size(), 1);
    const QString notice = balloons.at(0).at(1).toString();
    QVERIFY2(notice.contains(u"托盘"_s) && notice.contains(u"退出"_s), qPrintable(notice));

    // The run ends while the window is hidden: which keyword, how many records it stored.
    QVERIFY(WaitKeywordEnded(*w, u"女装"_s, kCollectMs));
    QCOMPARE(balloons.size(), 2);
    QCOMPARE(balloons.at(1).at(1).toString(), u"“女装”采集结束，本次存储了53条新记录。"_s);
    QCOMPARE(w->TrayIcon1->toolTip(), u"Qarvelo V1.1\n没有正在采集的关键词"_s);

    // A click on the icon brings the window back; the menu's click does not.
    Q_EMIT w->TrayIcon1->activated(QSystemTrayIcon::Context);
    QVERIFY(!w->isVisible());
    Q_EMIT w->TrayIcon1->activated(QSystemTrayIcon::Trigger);
    QVERIFY(w->isVisible());
    QVERIFY(!w->isMinimized());

    // The notice comes once; a run that ends with the window shown needs no balloon.
    w->close();
    QCOMPARE(balloons.size(), 2);
    Q_EMIT w->TrayIcon1->activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(w->isVisible());
    StartKeyword(*w, u"demo shop"_s);
    QVERIFY(WaitKeywordEnded(*w, u"demo shop"_s, kCollectMs));
    QCOMPARE(balloons.size(), 2);
}

// The README's pictures, when QARVELO_SCREENSHOT_DIR names a folder (scripts/screenshots):
// the window filling the screen with a keyword selected, its overview, and an export's
// progress row; the file names carry the scaling ("-1.5x" under QT_SCALE_FACTOR=1.5).
void TstMainWindow::screenshots()
{
    const QString dir = qEnvironmentVariable("QARVELO_SCREENSHOT_DIR");
    if (dir.isEmpty())
        QSKIP("QARVELO_SCREENSHOT_DIR not set");
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR");
    const QString suffix = scale.isEmpty() || scale == u"1"_s ? QString() : u"-"_s + scale + u"x"_s;
    auto w = NewMainWindow();
    w->setGeometry(w->screen()->availableGeometry());
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    StartKeyword(*w, u"demo shop"_s);
    QVERIFY(WaitKeywordEnded(*w, u"demo shop"_s, kCollectMs));
    Tfmkeys *f = StartKeyword(*w, u"女装"_s);
    QVERIFY(WaitKeywordEnded(*w, u"女装"_s, kCollectMs));
    f->lblkeysClick();
    QTest::qWait(200); // a frame for the last repaint
    QVERIFY(w->grab().save(dir + u"/mainwindow"_s + suffix + u".png"_s));
    // The overview's pictures come from tst_windowplace, at the window's default size.

    // The export's row, caught while the writer waits in its first progress report.
    const QString file = m_dir->path() + u"女装.xlsx"_s;
    TSaveDialog::SetHook([file](const QString &) { return file; });
    TExportProgress::SetFolderOpener([](const QString &) {});
    const auto unhook = qScopeGuard([] {
        TSaveDialog::SetHook({});
        TExportProgress::SetFolderOpener({});
    });
    WhenDialogShows(w.get(), [&](Tfmword *fm) {
        QTest::mouseClick(fm->Button3, Qt::LeftButton);
        QTest::mouseClick(fm->Button2, Qt::LeftButton);
    });
    bool shot = false;
    QTest::mouseClick(f->btnexport, Qt::LeftButton);
    QCOMPARE(w->pnlexport->Running().size(), 1);
    TExportProgress *row = w->pnlexport->Running().first();
    QObject::connect(row->pro, &QProgressBar::valueChanged, row, [&](int v) {
        if (shot || v < 20)
            return;
        shot = !suffix.isEmpty() || w->grab().save(dir + u"/export.png"_s); // one is enough
    });
    QTRY_VERIFY_WITH_TIMEOUT(w->pnlexport->Running().isEmpty(), 30000);
    QVERIFY(shot);
}

void TstMainWindow::loginClosedUnticksTheReviewBox()
{
    auto w = NewMainWindow();
    w->chkhzc->click(); // not logged in: the login window opens
    QVERIFY(w->chkhzc->isChecked());
    QPointer<Tfmtbweb> fm;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (QWidget *t : QApplication::topLevelWidgets())
                if (auto *l = qobject_cast<Tfmtbweb *>(t); l && l->isVisible())
                    fm = l;
            return !fm.isNull();
        }(),
        10000);
    fm->close();
    QTRY_VERIFY_WITH_TIMEOUT(fm.isNull(), 10000);
    QVERIFY(!w->chkhzc->isChecked());
    QCOMPARE(m_boxes->texts(), QStringList{u"没有登录淘宝，已取消勾选“采集好中差评数量”。"_s});
    QVERIFY(!w->WebInfo().BLogined);
}

void TstMainWindow::startupErrorWhenTheStoreCannotOpen()
{
    // A file where the data folder belongs: the database cannot be opened.
    QFile blocker(m_dir->path() + u"Data"_s);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Tfmtbmain w;
    QString error;
    QVERIFY(!w.FormCreate(&error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!w.Keys());
}

void TstMainWindow::secondStartHandsOverAndExitsZero()
{
    const QString exe = BuiltProgram(u"qarvelo"_s);
    QVERIFY(QFile::exists(exe));
    const auto answers = [] {
        QLocalSocket s;
        s.connectToServer(TSingleInstance::InstanceName());
        return s.waitForConnected(1000);
    };
    const std::unique_ptr<QProcess> first = StartProgram(exe);
    QVERIFY(first->waitForStarted(10000));
    const QString db = m_dir->path() + u"Data/Data.dll"_s;
    // Running once its database exists and its instance socket answers.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(db), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(answers(), 30000);

    RunOptions o;
    o.timeoutMs = 30000;
    const RunResult second = RunProgram(exe, {}, o);
    QCOMPARE(second.code, 0);
    QCOMPARE(first->state(), QProcess::Running);

    // A killed instance leaves its socket behind; the next start still runs.
    first->kill();
    QVERIFY(first->waitForFinished(10000));
    const std::unique_ptr<QProcess> third = StartProgram(exe);
    QVERIFY(third->waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(answers(), 30000);
    QCOMPARE(third->state(), QProcess::Running);
    StopProgram(*third);
}

WINDOW_TEST_MAIN(TstMainWindow)

#include "tst_mainwindow.moc"

// An idle window lets its hidden browser go (a live page keeps the browser's compositor
// ticking); a run makes it again, keeps it through the pauses between its pages, and
// collects as before.
void TstMainWindow::idleBrowserLetGoAndMadeForARun()
{
    auto w = NewMainWindow();
    TPageLoader *loader = w->Loader();
    loader->SetIdleMs(200);
    QTRY_VERIFY_WITH_TIMEOUT(!loader->Page(), 30000); // the home page at start, then nothing
    QSignalSpy made(loader, &TPageLoader::BrowserMade);
    QSignalSpy released(loader, &TPageLoader::BrowserReleased);

    // 0.6 s between result pages: longer than the idle time.
    const QByteArray pace = qgetenv("QARVELO_PACE_PERCENT");
    qputenv("QARVELO_PACE_PERCENT", "20");
    QVERIFY(StartKeyword(*w, u"女装"_s));
    const bool ended = WaitKeywordEnded(*w, u"女装"_s, kCollectMs);
    qputenv("QARVELO_PACE_PERCENT", pace);
    QVERIFY(ended);
    QCOMPARE(StoredCount(*w, u"女装"_s), 53);
    QTRY_COMPARE_WITH_TIMEOUT(released.size(), 1, 30000);
    QCOMPARE(made.size(), 1); // one browser for the whole run
    QVERIFY(!loader->Page());
}
