// The 关注 tab on a real database: following a shop from a row's menu (the list's and the
// 变化 tab's), the followed view across two keywords with its moves as ↑/↓ and its sort,
// 其他关键词中的位置, the 提醒 list with its unread marks and the count on the tab, a shop's
// 历史 across keywords, and 提醒设置 with its 测试 against a local receiver.
#include "alertsettings.h"
#include "alertstore.h"
#include "charttext.h"
#include "datamanager.h"
#include "datapath.h"
#include "followpane.h"
#include "followstore.h"
#include "keychangespane.h"
#include "keysunit.h"
#include "plaintext.h"
#include "resultlist.h"
#include "runstore.h"
#include "shophistory.h"
#include "storefixture.h"
#include "testsupport.h"
#include "webhook.h"
#include "webhookreceiver.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGraphicsTextItem>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidget>
#include <QValueAxis>

#include <memory>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

class TstFollowPane : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void followFromARowAndTheView();
    void theListHasTheTab();
    void followFromTheChangesTab();
    void historyAcrossKeywords_data();
    void historyAcrossKeywords();
    void settingsStored();
    void settingsTest_data();
    void settingsTest();

private:
    // A complete run of the keyword: 30 shops, the watched one at place (0: not seen); at:
    // when it started (invalid: now).
    qint64 Run(qint32 tid, int place, int sold, const QDateTime &at = {});
    // The README's pictures go where QARVELO_SCREENSHOT_DIR says, when it is set.
    static void Shot(QWidget *w, const QString &name);
    qint32 AddKey(const QString &name)
    {
        m_keys->AddKey(name, false);
        return m_keys->GetKey(name)->ID;
    }

    QString m_watched = u"关注店 <b>x</b>"_s; // the shop the runs move
    std::unique_ptr<TempAppDir> m_app;
    std::shared_ptr<TDataManager> m_dm;
    std::unique_ptr<TKeysUnit> m_keys;
};

void TstFollowPane::init()
{
    m_app = std::make_unique<TempAppDir>();
    QVERIFY(m_app->isValid());
    m_watched = u"关注店 <b>x</b>"_s;
    ReopenStore(m_dm, m_keys);
}

void TstFollowPane::cleanup()
{
    CloseStore(m_dm, m_keys);
    m_app.reset();
}

void TstFollowPane::Shot(QWidget *w, const QString &name)
{
    const QString dir = qEnvironmentVariable("QARVELO_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QVERIFY(w->grab().save(dir + u'/' + name));
}

qint64 TstFollowPane::Run(qint32 tid, int place, int sold, const QDateTime &at)
{
    const TRunInfo r = TRunStore::BeginRun(*m_dm, tid, true);
    if (at.isValid()) // a run of days ago, as a history has them
        m_dm->Exec(u"update tbl_runs set Started = ? where ID = ?"_s,
                   {TRunStore::TimeText(at), r.ID});
    m_dm->Transaction([&] {
        int n = 0;
        for (int i = 1; i <= 30; ++i) {
            TTbInfo tb;
            tb.TID = tid;
            const bool watched = i == place;
            tb.title = watched ? m_watched : u"店%1"_s.arg(++n);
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
    pane.tabs->setCurrentIndex(0);
    Shot(&pane, u"followed.png"_s);
    pane.tabs->setCurrentIndex(1);
    Shot(&pane, u"alerts.png"_s);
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

namespace {

// Answers the next popup menu with the keys (Down to its first action, ...).
void AnswerMenu(QObject *context, QList<Qt::Key> keys)
{
    QTimer::singleShot(0, context, [keys] {
        QMenu *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        for (Qt::Key k : keys)
            QTest::keyClick(menu, k);
    });
}

QStringList Texts(const QMenu &menu)
{
    QStringList t;
    for (const QAction *a : menu.actions())
        t << a->text();
    return t;
}

} // namespace

void TstFollowPane::followFromTheChangesTab()
{
    const QString shop = m_watched;
    const qint32 a = AddKey(u"连衣裙"_s);
    const qint32 b = AddKey(u"半身裙"_s);
    Run(a, 3, 100);
    Run(b, 8, 100);
    Run(a, 13, 200);
    TResultList list(nullptr);
    list.resize(1000, 600);
    list.SetStore(m_keys.get());
    list.follow->SetStore(m_dm.get());
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    list.tabs->setCurrentWidget(list.changes);
    list.changes->ShowKeyword(a, u"连衣裙"_s);
    list.changes->Refresh();
    // Sorted by name, so that the shop's row in the table is not its row in the model.
    const QAbstractItemModel *shown = list.changes->tvchanges->model();
    int row = -1;
    for (const Qt::SortOrder order : {Qt::DescendingOrder, Qt::AscendingOrder}) {
        list.changes->tvchanges->sortByColumn(TChangesModel::ColTitle, order);
        for (int r = 0; r < shown->rowCount(); ++r)
            if (shown->index(r, TChangesModel::ColTitle).data().toString() == shop)
                row = r;
        QVERIFY(row >= 0);
        if (list.changes->filter->mapToSource(shown->index(row, 0)).row() != row)
            break;
    }
    QVERIFY(list.changes->filter->mapToSource(shown->index(row, 0)).row() != row);

    // The row's menu is the list's: 历史, 关注此店铺, 其他关键词中的位置.
    QMenu menu;
    list.changes->FillRowMenu(menu, row);
    QMenu listMenu;
    list.AddRowActions(listMenu, a, shop);
    QCOMPARE(Texts(menu), Texts(listMenu));
    QCOMPARE(Texts(menu), (QStringList{u"历史"_s, u"关注此店铺"_s, u"其他关键词中的位置"_s}));
    menu.findChild<QAction *>(u"actfollow"_s)->trigger();
    QVERIFY(TFollowStore::IsFollowed(*m_dm, a, shop));
    QVERIFY(TFollowStore::IsFollowed(*m_dm, b, shop)); // the same shop under the other keyword
    QCOMPARE(list.follow->lvfollowed->topLevelItemCount(), 2);
    QMenu again;
    list.changes->FillRowMenu(again, row);
    QCOMPARE(again.findChild<QAction *>(u"actfollow"_s)->text(), u"取消关注"_s);

    // 其他关键词中的位置, and from its box the places over time.
    again.findChild<QAction *>(u"actplaces"_s)->trigger();
    auto *box = list.follow->findChild<QMessageBox *>(u"placesbox"_s);
    QVERIFY(box);
    QCOMPARE(box->text(), list.follow->PlacesText(a, shop));
    QTest::mouseClick(box->findChild<QPushButton *>(u"btnhistory"_s), Qt::LeftButton);
    QCOMPARE(list.follow->findChildren<TShopPlacesHistory *>().size(), 1);
    qDeleteAll(list.follow->findChildren<TShopPlacesHistory *>());

    // The 关注 view's menu: 历史 of the row, then 取消关注.
    list.tabs->setCurrentWidget(list.follow);
    QTreeWidget *view = list.follow->lvfollowed;
    const QPoint at = view->visualItemRect(view->topLevelItem(0)).center();
    AnswerMenu(this, {Qt::Key_Down, Qt::Key_Return});
    Q_EMIT view->customContextMenuRequested(at);
    const auto opened = list.follow->findChildren<TShopPlacesHistory *>();
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first()->Lines().size(), 2);
    AnswerMenu(this, {Qt::Key_Down, Qt::Key_Down, Qt::Key_Return});
    Q_EMIT view->customContextMenuRequested(at);
    QCOMPARE(view->topLevelItemCount(), 0);
    QVERIFY(!TFollowStore::IsFollowed(*m_dm, a, shop));
}

void TstFollowPane::historyAcrossKeywords_data()
{
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("shop");
    QTest::addRow("names") << u"连衣裙"_s << u"杭州某某服饰旗舰店"_s;
    QTest::addRow("markup") << u"<b>裙</b>"_s << u"关注店 <b>x</b>"_s;
    QTest::addRow("10,000 characters")
        << u"<b>"_s + QString(10000, u'裙') + u"</b>"_s << QString(10000, u'店');
}

void TstFollowPane::historyAcrossKeywords()
{
    QFETCH(QString, keyword);
    QFETCH(QString, shop);
    m_watched = shop;
    const qint32 a = AddKey(keyword);
    const qint32 b = AddKey(u"半身裙"_s);
    const qint32 c = AddKey(u"短裙"_s);
    const QDateTime day(QDate(2026, 12, 1), QTime(9, 0));
    Run(a, 3, 100, day);
    Run(a, 6, 120, day.addDays(1));
    Run(a, 2, 150, day.addDays(3));
    Run(b, 20, 50, day.addSecs(3600));
    Run(b, 0, 0, day.addDays(2)); // not seen: no point
    Run(b, 11, 60, day.addDays(4));
    Run(c, 0, 0, day); // never seen: no line
    QVERIFY(TFollowStore::FollowRecord(*m_dm, a, shop).status == TFollowStore::TFollowResult::Done);
    TFollowPane pane;
    pane.resize(900, 400);
    pane.SetStore(m_dm.get());
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));

    // From the followed view: a double click on the shop's row.
    QTreeWidgetItem *row = pane.lvfollowed->topLevelItem(0);
    QVERIFY(row);
    Q_EMIT pane.lvfollowed->itemDoubleClicked(row, 0);
    const auto opened = pane.findChildren<TShopPlacesHistory *>();
    QCOMPARE(opened.size(), 1);
    TShopPlacesHistory *h = opened.first();
    QVERIFY(QTest::qWaitForWindowExposed(h));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();

    // A line per keyword that saw the shop, its points the store's.
    const QList<TShopHistoryLine> lines =
        TFollowStore::History(*m_dm, TFollowStore::KeyOfRecord(*m_dm, a, shop));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(h->Lines().size(), lines.size());
    QChart *chart = h->chartHistory->chart();
    const QList<QAbstractSeries *> series = chart->series();
    QCOMPARE(series.size(), lines.size());
    for (int i = 0; i < lines.size(); ++i) {
        auto *line = qobject_cast<QLineSeries *>(series.at(i));
        QVERIFY(line);
        QTextDocument name;
        name.setHtml(line->name());
        const QString plain = name.toPlainText();
        QVERIFY2(plain == lines.at(i).keyword ||
                     (plain.endsWith(u'…') && lines.at(i).keyword.startsWith(plain.chopped(1))),
                 qPrintable(plain.left(80)));
        QList<QPointF> want;
        for (const TShopHistoryPoint &p : lines.at(i).points)
            want << QPointF(double(p.started.toMSecsSinceEpoch()), p.position);
        QCOMPARE(line->points(), want);
    }
    // Dates along the bottom, the first place on top.
    QVERIFY(qobject_cast<QDateTimeAxis *>(chart->axes(Qt::Horizontal).value(0)));
    auto *places = qobject_cast<QValueAxis *>(chart->axes(Qt::Vertical).value(0));
    QVERIFY(places && places->isReverse());

    // Names are drawn as the text they are.
    for (QGraphicsItem *item : h->chartHistory->scene()->items())
        if (auto *t = qgraphicsitem_cast<QGraphicsTextItem *>(item))
            QVERIFY2(!DocumentHasMarkup(t->document()), qPrintable(t->toPlainText().left(80)));
    if (keyword.size() < 40) {
        QVERIFY(ChartShows(h->chartHistory, keyword));
        QVERIFY(ChartShows(h->chartHistory, shop));
    }
    if (QByteArray(QTest::currentDataTag()) == "names")
        Shot(h, u"history-keywords.png"_s);
}

void TstFollowPane::settingsStored()
{
    const QString file = GetDataPath() + QLatin1StringView(Webhook::FileName);
    const QString token = u"Tok3nXYZ"_s;
    const QString url = u"https://oapi.example.com/robot/send?access_token="_s + token;
    // A stored figure finer than the box shows stays as stored when it is not touched.
    TAlertThresholds stored;
    stored.goodrate = 0.125;
    TAlertStore::SetThresholds(*m_dm, stored);
    {
        TAlertSettingsDialog dlg(*m_dm);
        QCOMPARE(dlg.spntop->value(), 20);
        QCOMPARE(dlg.spnplace->value(), 5);
        QCOMPARE(dlg.cmbkind->currentData().toString(), QString());
        QCOMPARE(dlg.edturl->echoMode(), QLineEdit::Password);
        QCOMPARE(dlg.edtsecret->echoMode(), QLineEdit::Password);
        dlg.spntop->setValue(10);
        dlg.spnsales->setValue(35.5);
        dlg.cmbkind->setCurrentIndex(dlg.cmbkind->findData(u"dingtalk"_s));
        dlg.edturl->setText(url);
        dlg.edtsecret->setText(u"SECabc"_s);
        QVERIFY2(dlg.Save(), qPrintable(dlg.lblerror->text()));
    }
    TAlertThresholds want = stored;
    want.top = 10;
    want.sales = 35.5;
    QCOMPARE(TAlertStore::Thresholds(*m_dm), want);
    // As the command line keeps it: owner-only, the kind, address and secret.
    struct stat st
    {
    };
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    const auto read = [&file] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object()
                                           : QJsonObject();
    };
    QCOMPARE(read(), (QJsonObject{
                         {u"kind"_s, u"dingtalk"_s}, {u"url"_s, url}, {u"secret"_s, u"SECabc"_s}}));

    // Opened again: that they are set, never what they are.
    TAlertSettingsDialog dlg(*m_dm);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QCOMPARE(dlg.cmbkind->currentData().toString(), u"dingtalk"_s);
    QVERIFY(dlg.edturl->text().isEmpty());
    QVERIFY(dlg.edtsecret->text().isEmpty());
    QVERIFY(dlg.lblurlset->text().contains(u"已保存"_s));
    QVERIFY(dlg.lblsecretset->text().contains(u"已保存"_s));
    for (const QWidget *w : dlg.findChildren<QWidget *>()) {
        QString shown;
        if (auto *e = qobject_cast<const QLineEdit *>(w))
            shown = e->text() + e->placeholderText();
        else if (auto *l = qobject_cast<const QLabel *>(w))
            shown = l->text();
        QVERIFY2(!shown.contains(token) && !shown.contains(u"SECabc"_s), qPrintable(shown));
    }
    Shot(&dlg, u"alertsettings.png"_s);

    // Confirmed untouched: nothing changes.
    QVERIFY(dlg.Save());
    QCOMPARE(TAlertStore::Thresholds(*m_dm), want);
    QCOMPARE(read().value(u"secret"_s).toString(), u"SECabc"_s);
    // A new address keeps the secret; the secret removed keeps the address.
    const QString other = u"https://oapi.example.com/robot/send?access_token=other"_s;
    dlg.edturl->setText(other);
    QVERIFY(dlg.Save());
    QCOMPARE(read().value(u"url"_s).toString(), other);
    QCOMPARE(read().value(u"secret"_s).toString(), u"SECabc"_s);
    dlg.chknosecret->setChecked(true);
    QVERIFY(dlg.Save());
    QCOMPARE(read().value(u"url"_s).toString(), other);
    QCOMPARE(read().value(u"secret"_s).toString(), QString());
    // Only http and https: refused, the file as it was.
    dlg.edturl->setText(u"file:///etc/passwd"_s);
    QVERIFY(!dlg.Save());
    QVERIFY(!dlg.lblerror->text().isEmpty());
    QCOMPARE(read().value(u"url"_s).toString(), other);
    dlg.edturl->clear();
    // 无: the webhook is gone.
    dlg.cmbkind->setCurrentIndex(0);
    QVERIFY(dlg.Save());
    QVERIFY(!QFile::exists(file));
}

void TstFollowPane::settingsTest_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<bool>("delivered");
    QTest::addColumn<QString>("cause");
    QTest::addRow("delivered") << 200 << QByteArray(R"({"errcode":0,"errmsg":"ok"})") << false
                               << true << QString();
    QTest::addRow("refused by the robot")
        << 200 << QByteArray(R"({"errcode":310000,"errmsg":"sign not match"})") << false << false
        << u"sign not match"_s;
    QTest::addRow("HTTP error") << 403 << QByteArray("{}") << false << false << u"HTTP 403"_s;
    QTest::addRow("never answers") << 200 << QByteArray() << true << false << u"imeout"_s;
}

void TstFollowPane::settingsTest()
{
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    QFETCH(bool, silent);
    QFETCH(bool, delivered);
    QFETCH(QString, cause);
    qputenv("QARVELO_WEBHOOK_TIMEOUT_MS", "2000");
    Receiver rx;
    rx.status = status;
    rx.answer = answer;
    rx.silent = silent;
    const QString token = u"Tok3nXYZ"_s;
    const QString url = rx.url(u"/robot/send?access_token="_s + token);
    // What is typed, before it is stored.
    TAlertSettingsDialog dlg(*m_dm);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    dlg.cmbkind->setCurrentIndex(dlg.cmbkind->findData(u"dingtalk"_s));
    dlg.edturl->setText(url);
    dlg.edtsecret->setText(u"SECabc"_s);
    QSignalSpy done(&dlg, &TAlertSettingsDialog::TestDone);
    QTest::mouseClick(dlg.btntest, Qt::LeftButton);
    QVERIFY(!dlg.btntest->isEnabled());
    // The receiver is served by this thread's event loop: an answer at all means the window
    // went on while the message was sent.
    QVERIFY(done.wait(15000));
    qunsetenv("QARVELO_WEBHOOK_TIMEOUT_MS");
    QCOMPARE(done.first().at(0).toBool(), delivered);
    QCOMPARE(rx.requests.size(), 1);
    QVERIFY(QString::fromUtf8(rx.requests.first().body).contains(u"「Qarvelo提醒」"_s));
    QVERIFY(rx.requests.first().target.contains(u"&sign="_s)); // signed with the typed secret
    const QString text = dlg.lbltest->text();
    if (delivered) {
        QCOMPARE(text, u"已送达。"_s);
    } else {
        QVERIFY2(text.startsWith(u"未送达"_s) && text.contains(cause), qPrintable(text));
    }
    QVERIFY2(!text.contains(token) && !text.contains(u"127.0.0.1"_s), qPrintable(text));
    QVERIFY(dlg.btntest->isEnabled());
    QVERIFY(!QFile::exists(GetDataPath() + QLatin1StringView(Webhook::FileName))); // not saved
}

QTEST_MAIN(TstFollowPane)
#include "tst_followpane.moc"
