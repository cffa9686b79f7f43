// The main window over a working day, against the site simulator: counts that match the
// database through re-runs and restarts, pause for every run however it was started, which
// keyword is on view, the keyboard, and the side bar's width kept across starts.
#include "browserprofile.h"
#include "exportdialogtest.h"
#include "fmkeys.h"
#include "fmtbmain.h"
#include "frmword.h"
#include "collectsession.h"
#include "gethtmldata.h"
#include "global.h"
#include "keysunit.h"
#include "mainwindowtest.h"
#include "resultlist.h"
#include "testsupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

using namespace Qt::StringLiterals;

namespace {

constexpr int kCollectMs = 90000;

QString CountText(int n)
{
    return u"已采集%1条记录"_s.arg(n);
}

// The paging bar's total.
int PagedTotal(Tfmtbmain &w)
{
    const QString t = w.lblpage->text(); // "第1/2页 共53条记录"
    const qsizetype at = t.indexOf(u"共"_s);
    return at < 0 ? -1 : t.mid(at + 1).chopped(3).toInt();
}

} // namespace

class TstWindowUse : public QObject, private WindowTestState
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void countsEqualTheDatabase();
    void pauseForEveryRun_data();
    void pauseForEveryRun();
    void theKeywordOnView();
    void shortcuts();
    void shortcutsFromEveryBox();
    void tabOrderAndPanelKeys();
    void sideBarWidthKept();

private:
};

void TstWindowUse::initTestCase()
{
    QVERIFY2(StartSite(), qPrintable(m_sim.error()));
}

void TstWindowUse::init()
{
    OpenTest();
}

void TstWindowUse::cleanup()
{
    QVERIFY(CloseTest());
}

void TstWindowUse::cleanupTestCase()
{
    EndRun();
}

// "demo shop" lists some shops twice across its pages; a re-run reads its last page again:
// known shops count nowhere.
void TstWindowUse::countsEqualTheDatabase()
{
    const QString key = u"demo shop"_s;
    {
        auto w = NewMainWindow();
        Tfmkeys *f = StartKeyword(*w, key);
        f->lblkeysClick(); // on view from the start: the list counts as rows arrive
        QVERIFY(WaitKeywordEnded(*w, key, kCollectMs));
        const int stored = StoredCount(*w, key);
        QCOMPARE(stored, 45);
        QCOMPARE(f->lblcount->text(), CountText(stored));
        QCOMPARE(PagedTotal(*w), stored);

        // A re-run from the panel: only known shops come.
        const int requests = int(m_sim.requests().size());
        QTest::mouseClick(f->btnstart, Qt::LeftButton);
        QVERIFY(WaitKeywordEnded(*w, key, kCollectMs));
        QVERIFY(int(m_sim.requests().size()) > requests);
        QCOMPARE(StoredCount(*w, key), stored);
        QCOMPARE(f->lblcount->text(), CountText(stored));
        QCOMPARE(PagedTotal(*w), stored);

        // The same keyword searched again from the box, after another keyword ran.
        Tfmkeys *other = StartKeyword(*w, u"女装"_s);
        QVERIFY(WaitKeywordEnded(*w, u"女装"_s, kCollectMs));
        f->lblkeysClick();
        StartKeyword(*w, key);
        QVERIFY(WaitKeywordEnded(*w, key, kCollectMs));
        QCOMPARE(f->lblcount->text(), CountText(stored));
        QCOMPARE(PagedTotal(*w), stored);
        QCOMPARE(other->lblcount->text(), CountText(StoredCount(*w, u"女装"_s)));
        w->ExitApp();
    }
    QTRY_VERIFY_WITH_TIMEOUT(Tfmtbmain::LiveCollectors() == 0, 30000);
    // A restart shows what the database holds, and a run after it counts on from there.
    auto w = NewMainWindow();
    Tfmkeys *f = w->FindKeyFrameByName(key);
    QVERIFY(f);
    QCOMPARE(f->lblcount->text(), CountText(StoredCount(*w, key)));
    QTest::mouseClick(f->btnstart, Qt::LeftButton);
    QVERIFY(WaitKeywordEnded(*w, key, kCollectMs));
    QCOMPARE(f->lblcount->text(), CountText(StoredCount(*w, key)));
    f->lblkeysClick();
    QCOMPARE(PagedTotal(*w), StoredCount(*w, key));
}

void TstWindowUse::pauseForEveryRun_data()
{
    QTest::addColumn<int>("how");
    QTest::addRow("开始搜索") << 0;
    QTest::addRow("Enter") << 1;
    QTest::addRow("panel ▶") << 2;
}

void TstWindowUse::pauseForEveryRun()
{
    QFETCH(int, how);
    const QString key = u"慢页面"_s;
    auto w = NewMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    Tfmkeys *f = nullptr;
    if (how == 2) {
        QCOMPARE(w->Keys()->AddKey(key, false), qint8(1));
        w.reset();
        w = NewMainWindow();
        f = w->FindKeyFrameByName(key);
        QVERIFY(f);
        QTest::mouseClick(f->btnstart, Qt::LeftButton);
    } else {
        w->edtkeys->setText(key);
        if (how == 0)
            QTest::mouseClick(w->btnsearch, Qt::LeftButton);
        else
            QTest::keyClick(w->edtkeys, Qt::Key_Return);
        f = w->FindKeyFrameByName(key);
        QVERIFY(f);
    }
    QVERIFY(f->IsCollecting());
    QPointer<TGetHtmlData> c = f->Session()->Collector();
    QVERIFY(c);
    QCOMPARE(f->lblstat->text(), u"搜索中..."_s);
    QVERIFY(f->btnstop->isVisibleTo(f));
    QVERIFY(f->btnparse->isVisibleTo(f));

    QTest::mouseClick(f->btnparse, Qt::LeftButton);
    QCOMPARE(f->lblstat->text(), u"已暂停"_s);
    QVERIFY(f->btncontinue->isVisibleTo(f));
    QCOMPARE(f->btncontinue->toolTip(), u"继续采集"_s);
    QTRY_VERIFY_WITH_TIMEOUT(c->IsWaitingPaused(), 30000);
    QCOMPARE(f->lblstat->text(), u"已暂停"_s);

    QTest::mouseClick(f->btncontinue, Qt::LeftButton);
    QCOMPARE(f->lblstat->text(), u"搜索中..."_s);
    QTRY_VERIFY_WITH_TIMEOUT(!c->IsWaitingPaused(), 10000);
    QTest::mouseClick(f->btnstop, Qt::LeftButton);
    QVERIFY(WaitKeywordEnded(*w, key, kCollectMs));
}

// The selected panel stands out, the list says whose shops it shows, a new search turns
// the list to the new keyword, and a running keyword's first page stays newest first.
void TstWindowUse::theKeywordOnView()
{
    auto w = NewMainWindow();
    // The list holds the keyword's newest-first first page, as the database gives it.
    const auto showsNewestPage = [&](const QString &key) {
        TKeyInfo *k = w->Keys()->GetKey(key);
        QVERIFY(k);
        QCOMPARE(w->ResultList()->ShownKeyId(), k->ID);
        int sum = 0;
        const TTbInfoList newest = w->Keys()->LoadKeyList(k->ID, TListQuery::NewestFirst(), 1, sum);
        QAbstractItemModel *m = w->lvlist->model();
        QCOMPARE(m->rowCount(), int(newest.size()));
        for (int r = 0; r < int(newest.size()); ++r)
            QCOMPARE(m->index(r, 0).data().toString(), newest[size_t(r)]->title);
    };
    Tfmkeys *a = StartKeyword(*w, u"女装"_s);
    QCOMPARE(w->SelectedFrame(), a);
    QVERIFY(a->IsSelected());
    QCOMPARE(w->ResultList()->lblcaption->text(), u"“女装”的店铺"_s);
    // Its 53 shops arrived while it was on view: newest on top, the first page full.
    QVERIFY(WaitKeywordEnded(*w, u"女装"_s, kCollectMs));
    showsNewestPage(u"女装"_s);

    Tfmkeys *b = StartKeyword(*w, u"demo shop"_s);
    QCOMPARE(w->SelectedFrame(), b);
    QVERIFY(b->IsSelected());
    QVERIFY(!a->IsSelected());
    QCOMPARE(w->ResultList()->lblcaption->text(), u"“demo shop”的店铺"_s);
    QVERIFY(WaitKeywordEnded(*w, u"demo shop"_s, kCollectMs));
    showsNewestPage(u"demo shop"_s);
    // A cell's text is its tooltip, for the columns too narrow for it.
    QCOMPARE(w->lvlist->model()->index(0, 0).data(Qt::ToolTipRole),
             w->lvlist->model()->index(0, 0).data());
}

void TstWindowUse::shortcuts()
{
    auto w = NewMainWindow();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    Tfmkeys *f = StartKeyword(*w, u"女装"_s);
    QVERIFY(WaitKeywordEnded(*w, u"女装"_s, kCollectMs));
    StartKeyword(*w, u"demo shop"_s);
    QVERIFY(WaitKeywordEnded(*w, u"demo shop"_s, kCollectMs));

    QTest::keyClick(w.get(), Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), w->ResultList()->edtfilter);
    QTest::keyClick(w.get(), Qt::Key_L, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), w->edtkeys);
    QCOMPARE(w->edtkeys->selectedText(), w->edtkeys->text());
    QTest::keyClick(w.get(), Qt::Key_F, Qt::ControlModifier);
    QTest::keyClick(w.get(), Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), w->edtkeys);

    // The panels by keyboard: the newest on top, the arrow keys, Enter shows one.
    Tfmkeys *top = w->KeyFrames().last();
    top->setFocus(Qt::TabFocusReason);
    QTest::keyClick(top, Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), f);
    QTest::keyClick(f, Qt::Key_Return);
    QCOMPARE(w->SelectedFrame(), f);
    QCOMPARE(w->ResultList()->ShownKeyId(), f->KeyID);

    // Ctrl+E exports the keyword on view.
    QString keyword;
    WhenDialogShows(w.get(), [&](Tfmword *fm) {
        keyword = fm->Keystr;
        fm->reject();
    });
    QTest::keyClick(w.get(), Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(keyword, u"女装"_s);
}

void TstWindowUse::shortcutsFromEveryBox()
{
    auto w = NewMainWindow();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    Tfmkeys *f = StartKeyword(*w, u"女装"_s);
    QVERIFY(WaitKeywordEnded(*w, u"女装"_s, kCollectMs));
    TResultList *list = w->ResultList();
    // Each key is sent where the cursor is, as a keyboard does: a text box sees it first.
    const QList<QWidget *> from{w->edtkeys, list->edtfilter, list->spnsales, w->lvlist,
                                f,          w->btnsearch};
    for (QWidget *box : from) {
        const QByteArray where = box->objectName().toUtf8();
        const auto press = [&](Qt::Key key) {
            // Xvfb has no window manager to give the window back its activation after the
            // export dialog closes; a person's click would.
            w->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(w.get()));
            box->setFocus(Qt::OtherFocusReason);
            QTRY_COMPARE(QApplication::focusWidget(), box);
            QTest::keyClick(box, key, Qt::ControlModifier);
        };
        press(Qt::Key_F);
        QVERIFY2(QApplication::focusWidget() == list->edtfilter, where.constData());
        for (const Qt::Key k : {Qt::Key_N, Qt::Key_L}) {
            press(k);
            QVERIFY2(QApplication::focusWidget() == w->edtkeys, where.constData());
        }
        QString keyword;
        WhenDialogShows(w.get(), [&](Tfmword *fm) {
            keyword = fm->Keystr;
            fm->reject();
        });
        press(Qt::Key_E);
        QVERIFY2(keyword == u"女装"_s, where.constData());
    }
}

void TstWindowUse::tabOrderAndPanelKeys()
{
    {
        auto w = NewMainWindow();
        QCOMPARE(w->Keys()->AddKey(u"女装"_s, false), qint8(1));
        QCOMPARE(w->Keys()->AddKey(u"连衣裙"_s, false), qint8(1));
    }
    auto w = NewMainWindow();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    TResultList *list = w->ResultList();
    Tfmkeys *older = w->FindKeyFrameByName(u"女装"_s);
    Tfmkeys *newer = w->FindKeyFrameByName(u"连衣裙"_s);
    QVERIFY(older && newer);

    // Tab from the keyword box: every stop once, each one visible.
    const auto walk = [&] {
        QList<QWidget *> stops;
        w->edtkeys->setFocus(Qt::TabFocusReason);
        QWidget *at = w->edtkeys;
        do {
            stops << at;
            QTest::keyClick(at, Qt::Key_Tab);
            at = QApplication::focusWidget();
        } while (at && at != w->edtkeys && stops.size() < 40);
        return stops;
    };
    const auto expected = [&](Tfmkeys *panel) {
        return QList<QWidget *>{
            w->edtkeys,      w->btnsearch,   w->chkhzc,      panel,          list->tabs->tabBar(),
            list->edtfilter, list->chktmall, list->cmbscope, list->spnsales, list->btnclearfilter,
            w->lvlist,       w->Label3,      w->Label4,      w->Label10,     w->Label11};
    };
    const auto names = [](const QList<QWidget *> &ws) {
        QStringList n;
        for (QWidget *x : ws)
            n << x->objectName() + u"/"_s + QString::fromLatin1(x->metaObject()->className());
        return n.join(u", "_s);
    };
    // No keyword on view: the newest panel is the one stop among the panels.
    QList<QWidget *> stops = walk();
    QVERIFY2(stops == expected(newer), qPrintable(names(stops)));
    for (QWidget *x : std::as_const(stops))
        QVERIFY2(x->isVisible(), qPrintable(names({x})));
    // The keyword on view is the stop.
    older->lblkeysClick();
    stops = walk();
    QVERIFY2(stops == expected(older), qPrintable(names(stops)));

    // ← and → go through the panel's visible controls and back to it; ↑ and ↓ show the
    // panel above or below.
    older->setFocus(Qt::TabFocusReason);
    QTest::keyClick(older, Qt::Key_Right);
    QCOMPARE(QApplication::focusWidget(), older->btnstart);
    QTest::keyClick(older->btnstart, Qt::Key_Right);
    QCOMPARE(QApplication::focusWidget(), older->btndel);
    QTest::keyClick(older->btndel, Qt::Key_Left);
    QTest::keyClick(older->btnstart, Qt::Key_Left);
    QCOMPARE(QApplication::focusWidget(), older);
    QTest::keyClick(older, Qt::Key_Left);
    QCOMPARE(QApplication::focusWidget(), older->chkpl);
    QTest::keyClick(older->chkpl, Qt::Key_Up);
    QCOMPARE(QApplication::focusWidget(), newer);
    QCOMPARE(w->SelectedFrame(), newer);
    QCOMPARE(list->ShownKeyId(), newer->KeyID);
    // One mark on the side bar: the panel with the focus draws no frame of its own.
    QCOMPARE(newer->frameShape(), QFrame::NoFrame);

    // ▶ on a panel not on view starts its keyword and shows it.
    QTest::mouseClick(older->btnstart, Qt::LeftButton);
    QCOMPARE(w->SelectedFrame(), older);
    QCOMPARE(list->ShownKeyId(), older->KeyID);
    QCOMPARE(list->lblcaption->text(), u"“女装”的店铺"_s);
    QVERIFY(WaitKeywordEnded(*w, u"女装"_s, kCollectMs));
}

void TstWindowUse::sideBarWidthKept()
{
    int width = 0;
    {
        auto w = NewMainWindow();
        QCOMPARE(w->Keys()->AddKey(u"连衣裙"_s, false), qint8(1));
    }
    {
        auto w = NewMainWindow();
        QCOMPARE(w->KeyFrames().size(), 1);
        w->resize(1000, 600);
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        const int before = w->Panel3->width();
        // Dragged 80 pixels wider by its handle.
        QWidget *handle = w->body->handle(1);
        const QPoint at = handle->rect().center();
        auto send = [&](QEvent::Type type, QPoint p, Qt::MouseButtons buttons) {
            QMouseEvent e(type, p, handle->mapToGlobal(p), Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(handle, &e);
        };
        send(QEvent::MouseButtonPress, at, Qt::LeftButton);
        send(QEvent::MouseMove, at + QPoint(80, 0), Qt::LeftButton);
        send(QEvent::MouseButtonRelease, at + QPoint(80, 0), Qt::NoButton);
        width = w->Panel3->width();
        QVERIFY2(width > before + 40, qPrintable(u"%1 -> %2"_s.arg(before).arg(width)));
        // The panels follow the side bar's width.
        QTRY_VERIFY(w->KeyFrames().first()->width() > 194 + 40);
    }
    auto w = NewMainWindow();
    w->resize(1000, 600);
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QCOMPARE(w->Panel3->width(), width);
}

WINDOW_TEST_MAIN(TstWindowUse)

#include "tst_windowuse.moc"
