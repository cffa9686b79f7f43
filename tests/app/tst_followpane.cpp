// The 关注 tab on a real database: following a shop from a row's menu, the followed view
// across two keywords with its moves as ↑/↓ and its sort, 其他关键词中的位置, and the 提醒
// list with its unread marks and the count on the tab.
#include "alertstore.h"
#include "datamanager.h"
#include "followpane.h"
#include "followstore.h"
#include "keysunit.h"
#include "resultlist.h"
#include "runstore.h"
#include "storefixture.h"
#include "testsupport.h"

#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <memory>

using namespace Qt::StringLiterals;

class TstFollowPane : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void followFromARowAndTheView();
    void theListHasTheTab();

private:
    // A complete run of the keyword: 30 shops, the watched one at place (0: not seen).
    qint64 Run(qint32 tid, int place, int sold);
    qint32 AddKey(const QString &name)
    {
        m_keys->AddKey(name, false);
        return m_keys->GetKey(name)->ID;
    }

    std::unique_ptr<TempAppDir> m_app;
    std::shared_ptr<TDataManager> m_dm;
    std::unique_ptr<TKeysUnit> m_keys;
};

void TstFollowPane::init()
{
    m_app = std::make_unique<TempAppDir>();
    QVERIFY(m_app->isValid());
    ReopenStore(m_dm, m_keys);
}

void TstFollowPane::cleanup()
{
    CloseStore(m_dm, m_keys);
    m_app.reset();
}

qint64 TstFollowPane::Run(qint32 tid, int place, int sold)
{
    const TRunInfo r = TRunStore::BeginRun(*m_dm, tid, true);
    m_dm->Transaction([&] {
        int n = 0;
        for (int i = 1; i <= 30; ++i) {
            TTbInfo tb;
            tb.TID = tid;
            const bool watched = i == place;
            tb.title = watched ? u"关注店 <b>x</b>"_s : u"店%1"_s.arg(++n);
            tb.shopUrl = watched ? u"https://watched.example.com/"_s
                                 : u"//k%1s%2.example.com/"_s.arg(tid).arg(n);
            tb.nick = tb.title;
            tb.provcity = u"杭州"_s;
            tb.position = i;
            tb.totalsold = watched ? sold : 100;
            tb.procnt = 1;
            tb.goodratePercent = u"99.0%"_s;
            tb.shopRank = u"3钻"_s;
            tb.mainAuction = u"裙"_s;
            tb.mas = tb.sas = tb.cas = u"4.8"_s;
            TRunStore::StoreShop(*m_keys, tb, r.ID, r.Refresh, false);
        }
    });
    TRunStore::EndRun(*m_dm, r.ID, TRunEnd::Results);
    TAlertStore::RunEnded(*m_dm, r.ID, QDateTime::currentDateTime());
    return r.ID;
}

void TstFollowPane::followFromARowAndTheView()
{
    const QString shop = u"关注店 <b>x</b>"_s; // shown as written, never as markup
    const qint32 a = AddKey(u"连衣裙"_s);
    const qint32 b = AddKey(u"半身裙"_s);
    Run(a, 3, 100);
    Run(b, 20, 50);
    TFollowPane pane;
    pane.resize(900, 500);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.SetStore(m_dm.get());
    QCOMPARE(pane.lvfollowed->topLevelItemCount(), 0);

    // A row's menu offers 关注此店铺; taking it follows the shop across both keywords.
    QMenu menu;
    pane.AddRowActions(menu, a, shop);
    auto *follow = menu.findChild<QAction *>(u"actfollow"_s);
    QVERIFY(follow);
    QCOMPARE(follow->text(), u"关注此店铺"_s);
    follow->trigger();
    QCOMPARE(pane.lvfollowed->topLevelItemCount(), 2);
    QMenu again;
    pane.AddRowActions(again, b, shop);
    QCOMPARE(again.findChild<QAction *>(u"actfollow"_s)->text(), u"取消关注"_s);
    QCOMPARE(pane.PlacesText(a, shop),
             u"半身裙：第20名（第1次采集）\n连衣裙：第3名（第1次采集）"_s);

    // Second runs: down 10 places and twice the sales under 连衣裙 (an alert each); gone
    // under 半身裙, where the 21st shop moves into the top 20 (two alerts).
    QSignalSpy unread(&pane, &TFollowPane::UnreadChanged);
    Run(a, 13, 200);
    Run(b, 0, 0);
    pane.Reload();
    QCOMPARE(pane.tabs->tabText(1), u"提醒 (4)"_s);
    QCOMPARE(unread.last().at(0).toInt(), 4);

    // Sorted by place: 连衣裙 (13) before 半身裙 (20, seen by its first run only).
    pane.lvfollowed->sortByColumn(2, Qt::AscendingOrder);
    const QTreeWidgetItem *first = pane.lvfollowed->topLevelItem(0);
    const QTreeWidgetItem *second = pane.lvfollowed->topLevelItem(1);
    QCOMPARE(first->text(0), shop);
    QCOMPARE(first->text(1), u"连衣裙"_s);
    QCOMPARE(first->text(2), u"13"_s);
    QCOMPARE(first->text(3), u"↓10"_s);
    QCOMPARE(first->text(5), u"+100"_s);
    QCOMPARE(second->text(1), u"半身裙"_s);
    QCOMPARE(second->text(8), u"第1次（最近一次未见）"_s);
    pane.lvfollowed->sortByColumn(2, Qt::DescendingOrder);
    QCOMPARE(pane.lvfollowed->topLevelItem(0)->text(1), u"半身裙"_s);

    // The alerts, unread marked; 全部标为已读 clears the marks and the count.
    QCOMPARE(pane.lvalerts->topLevelItemCount(), 4);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(pane.lvalerts->topLevelItem(i)->text(0), u"●"_s);
    QVERIFY(pane.btnread->isEnabled());
    QTest::mouseClick(pane.btnread, Qt::LeftButton);
    QCOMPARE(pane.tabs->tabText(1), u"提醒"_s);
    QCOMPARE(unread.last().at(0).toInt(), 0);
    QCOMPARE(pane.lvalerts->topLevelItem(0)->text(0), QString());
    QCOMPARE(TAlertStore::UnreadCount(*m_dm), 0);
}

void TstFollowPane::theListHasTheTab()
{
    TResultList list(nullptr);
    QVERIFY(list.follow);
    auto *tabs = list.findChild<QTabWidget *>(u"tabs"_s);
    QVERIFY(tabs);
    const int at = tabs->indexOf(list.follow);
    QCOMPARE(tabs->tabText(at), u"关注"_s);
    QCOMPARE(tabs->tabText(at - 1), u"变化"_s);
    const qint32 a = AddKey(u"连衣裙"_s);
    Run(a, 3, 100);
    QVERIFY(TFollowStore::FollowRecord(*m_dm, a, u"关注店 <b>x</b>"_s).status ==
            TFollowStore::TFollowResult::Done);
    Run(a, 10, 100);
    list.follow->SetStore(m_dm.get());
    QCOMPARE(tabs->tabText(at), u"关注 (1)"_s);
}

QTEST_MAIN(TstFollowPane)
#include "tst_followpane.moc"
