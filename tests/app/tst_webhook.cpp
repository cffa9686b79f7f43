// The alerts' webhook against a local receiver (a QTcpServer in this process, the post on
// another thread as the program makes it): each robot's text message and signature, the cut
// to its size limit, what counts as delivered, and a receiver that refuses or never
// answers: the run's end is not held up, the failure is shown once and the alerts go again
// with the next run's message.
#include "alertstore.h"
#include "datamanager.h"
#include "followstore.h"
#include "keysunit.h"
#include "runalerts.h"
#include "runstore.h"
#include "storefixture.h"
#include "testsupport.h"
#include "webhook.h"
#include "webhookreceiver.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

#include <atomic>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

TAlert Alert(int i)
{
    TAlert a;
    a.keyword = u"连衣裙"_s;
    a.shop = u"店铺%1"_s.arg(i);
    a.address = u"//shop%1.example.com/"_s.arg(i);
    a.rule = u"place"_s;
    a.before = qint64(3);
    a.after = qint64(12);
    return a;
}

// Runs the post on a thread of its own while this thread's loop serves the receiver.
bool PostAway(const Webhook::TRequest &r, QString *why)
{
    std::atomic<bool> done{false};
    bool sent = false;
    std::thread t([&] {
        sent = Webhook::Post(r, why);
        done = true;
    });
    // The post ends by itself within its time-out; the loop turns meanwhile.
    while (!done.load())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    t.join();
    return sent;
}

QByteArray Sign(const QByteArray &key, const QByteArray &message)
{
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256).toBase64();
}

} // namespace

class TstWebhook : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void messages_data();
    void messages();
    void cutToTheLimit_data();
    void cutToTheLimit();
    void delivered_data();
    void delivered();
    void onlyHttpAddresses_data();
    void onlyHttpAddresses();
    void settingsFileIsTheUsersOnly();
    void failedMessageGoesAgainWithTheNextRun();

private:
    std::unique_ptr<TempAppDir> m_app;
};

void TstWebhook::init()
{
    m_app = std::make_unique<TempAppDir>();
    QVERIFY(m_app->isValid());
}

void TstWebhook::cleanup()
{
    m_app.reset();
}

void TstWebhook::messages_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("secret");
    QTest::addRow("generic JSON") << u"generic"_s << QString();
    QTest::addRow("DingTalk") << u"dingtalk"_s << QString();
    QTest::addRow("DingTalk, signed") << u"dingtalk"_s << u"SECabc123"_s;
    QTest::addRow("WeCom") << u"wecom"_s << QString();
    QTest::addRow("Feishu") << u"feishu"_s << QString();
    QTest::addRow("Feishu, signed") << u"feishu"_s << u"fs-secret"_s;
}

void TstWebhook::messages()
{
    QFETCH(QString, kind);
    QFETCH(QString, secret);
    Receiver rx;
    if (kind == u"feishu"_s)
        rx.answer = R"({"code":0,"msg":"success","data":{}})";
    const TWebhookSettings s{kind, rx.url(u"/robot/send?access_token=tok"_s), secret};
    const QDateTime now = QDateTime::currentDateTime();
    QString why;
    QVERIFY2(PostAway(Webhook::Build(s, {Alert(1), Alert(2)}, now), &why), qPrintable(why));
    QCOMPARE(rx.requests.size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(rx.requests[0].body).object();
    const QUrlQuery query(QUrl(rx.url(rx.requests[0].target)));
    QCOMPARE(query.queryItemValue(u"access_token"_s), u"tok"_s);
    QString text;
    if (kind == u"dingtalk"_s || kind == u"wecom"_s) {
        QCOMPARE(body.value(u"msgtype"_s).toString(), u"text"_s);
        text = body.value(u"text"_s).toObject().value(u"content"_s).toString();
    } else if (kind == u"feishu"_s) {
        QCOMPARE(body.value(u"msg_type"_s).toString(), u"text"_s);
        text = body.value(u"content"_s).toObject().value(u"text"_s).toString();
    } else {
        text = body.value(u"text"_s).toString();
        const QJsonArray alerts = body.value(u"alerts"_s).toArray();
        QCOMPARE(alerts.size(), 2);
        QCOMPARE(alerts[0][u"shop"_s].toString(), u"店铺1"_s);
        QCOMPARE(alerts[0][u"before"_s].toInt(), 3);
        QCOMPARE(alerts[0][u"rule"_s].toString(), u"place"_s);
    }
    QVERIFY2(text.startsWith(u"「Qarvelo提醒」"_s), qPrintable(text));
    QVERIFY(text.contains(u"店铺1"_s) && text.contains(u"店铺2"_s));

    // Signatures as the robots document them.
    if (kind == u"dingtalk"_s) {
        QCOMPARE(query.hasQueryItem(u"sign"_s), !secret.isEmpty());
        if (!secret.isEmpty()) {
            const QByteArray ts = query.queryItemValue(u"timestamp"_s).toLatin1();
            QCOMPARE(ts.toLongLong(), now.toMSecsSinceEpoch());
            QCOMPARE(query.queryItemValue(u"sign"_s, QUrl::FullyDecoded).toLatin1(),
                     Sign(secret.toUtf8(), ts + '\n' + secret.toUtf8()));
        }
    }
    if (kind == u"feishu"_s) {
        QCOMPARE(body.contains(u"sign"_s), !secret.isEmpty());
        if (!secret.isEmpty()) {
            const QByteArray ts = body.value(u"timestamp"_s).toString().toLatin1();
            QCOMPARE(ts.toLongLong(), now.toSecsSinceEpoch());
            QCOMPARE(body.value(u"sign"_s).toString().toLatin1(),
                     Sign(ts + '\n' + secret.toUtf8(), QByteArray()));
        }
    }
}

void TstWebhook::cutToTheLimit_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("alerts");
    QTest::addRow("WeCom, 2048 bytes") << u"wecom"_s << 200;
    QTest::addRow("DingTalk") << u"dingtalk"_s << 2000;
    QTest::addRow("Feishu") << u"feishu"_s << 2000;
    QTest::addRow("fits") << u"wecom"_s << 3;
}

void TstWebhook::cutToTheLimit()
{
    QFETCH(QString, kind);
    QFETCH(int, alerts);
    QList<TAlert> list;
    for (int i = 0; i < alerts; ++i)
        list << Alert(i);
    const QString text = Webhook::MessageText(kind, list);
    QVERIFY(text.toUtf8().size() <= Webhook::TextLimit(kind));
    const QStringList lines = text.split(u'\n');
    QCOMPARE(lines.first(), u"「Qarvelo提醒」"_s);
    if (lines.size() - 1 == alerts)
        return; // all of them fit
    const QString last = lines.last();
    QVERIFY2(last.startsWith(u"…另有"_s) && last.endsWith(u"条"_s), qPrintable(last));
    const int rest = last.mid(3, last.size() - 4).toInt();
    QCOMPARE(lines.size() - 2 + rest, alerts);
    // Nothing more would have fitted: one more line breaks the limit.
    QVERIFY(text.toUtf8().size() + Webhook::AlertLine(list.at(lines.size() - 2)).toUtf8().size() >
            Webhook::TextLimit(kind) - 10);
}

void TstWebhook::delivered_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("delivered");
    QTest::addRow("DingTalk errcode 0")
        << u"dingtalk"_s << 200 << QByteArray(R"({"errcode":0})") << true;
    QTest::addRow("DingTalk refuses the signature")
        << u"dingtalk"_s << 200 << QByteArray(R"({"errcode":310000,"errmsg":"sign not match"})")
        << false;
    QTest::addRow("WeCom without errcode") << u"wecom"_s << 200 << QByteArray("{}") << false;
    QTest::addRow("Feishu code 0") << u"feishu"_s << 200 << QByteArray(R"({"code":0})") << true;
    QTest::addRow("Feishu code 19021")
        << u"feishu"_s << 200 << QByteArray(R"({"code":19021})") << false;
    QTest::addRow("HTTP 500") << u"wecom"_s << 500 << QByteArray(R"({"errcode":0})") << false;
    QTest::addRow("generic, any 200") << u"generic"_s << 200 << QByteArray("thanks") << true;
    QTest::addRow("generic, a code that says no")
        << u"generic"_s << 200 << QByteArray(R"({"code":1})") << false;
}

void TstWebhook::delivered()
{
    QFETCH(QString, kind);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    QFETCH(bool, delivered);
    Receiver rx;
    rx.status = status;
    rx.answer = answer;
    QString why;
    QCOMPARE(PostAway(Webhook::Build({kind, rx.url(u"/hook"_s), {}}, {Alert(1)},
                                     QDateTime::currentDateTime()),
                      &why),
             delivered);
    QCOMPARE(why.isEmpty(), delivered);
    QVERIFY2(!why.contains(u"/hook"_s), qPrintable(why)); // the address is never shown
}

void TstWebhook::onlyHttpAddresses_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("taken");
    QTest::addRow("https") << u"https://oapi.example.com/robot/send?access_token=x"_s << true;
    QTest::addRow("http") << u"http://127.0.0.1:8080/hook"_s << true;
    QTest::addRow("file") << u"file:///etc/passwd"_s << false;
    QTest::addRow("ftp") << u"ftp://example.com/x"_s << false;
    QTest::addRow("no host") << u"http:///x"_s << false;
    QTest::addRow("not an address") << u"example.com/hook"_s << false;
}

void TstWebhook::onlyHttpAddresses()
{
    QFETCH(QString, url);
    QFETCH(bool, taken);
    QString why;
    QCOMPARE(Webhook::Save({u"wecom"_s, url, {}}, &why), taken);
    QCOMPARE(Webhook::Load().has_value(), taken);
}

void TstWebhook::settingsFileIsTheUsersOnly()
{
    QString why;
    QVERIFY2(Webhook::Save({u"dingtalk"_s, u"https://x.example.com/s?access_token=t"_s, u"SEC1"_s},
                           &why),
             qPrintable(why));
    const QFileInfo f(m_app->path() + QLatin1StringView(Webhook::FileName));
    QCOMPARE(f.permissions() & ~(QFile::ReadUser | QFile::WriteUser),
             QFile::ReadOwner | QFile::WriteOwner);
    QCOMPARE(Webhook::Load()->secret, u"SEC1"_s);
}

void TstWebhook::failedMessageGoesAgainWithTheNextRun()
{
    // A keyword with a followed shop whose place moves by 10 at each run.
    std::shared_ptr<TDataManager> dm;
    std::unique_ptr<TKeysUnit> keys;
    ReopenStore(dm, keys);
    keys->AddKey(u"连衣裙"_s, false);
    const qint32 tid = keys->GetKey(u"连衣裙"_s)->ID;
    const auto run = [&](int place) {
        const TRunInfo r = TRunStore::BeginRun(*dm, tid, true);
        dm->Transaction([&] {
            for (int i = 1; i <= 30; ++i) {
                TTbInfo tb;
                tb.TID = tid;
                const bool watched = i == place;
                const int n = i < place ? i : i - 1;
                tb.title = watched ? u"关注店"_s : u"店%1"_s.arg(n);
                tb.shopUrl = watched ? u"//watched.example.com/"_s : u"//s%1.example.com/"_s.arg(n);
                tb.nick = tb.title;
                tb.provcity = u"杭州"_s;
                tb.position = i;
                tb.totalsold = 100;
                tb.procnt = 1;
                tb.goodratePercent = u"99.0%"_s;
                tb.shopRank = u"3钻"_s;
                tb.mainAuction = u"裙"_s;
                tb.mas = tb.sas = tb.cas = u"4.8"_s;
                TRunStore::StoreShop(*keys, tb, r.ID, r.Refresh, false);
            }
        });
        TRunStore::EndRun(*dm, r.ID, TRunEnd::Results);
        return r.ID;
    };
    run(5);
    QVERIFY(TFollowStore::Follow(*dm, tid, u"关注店"_s).status ==
            TFollowStore::TFollowResult::Done);

    Receiver rx;
    rx.silent = true;
    qputenv("QARVELO_WEBHOOK_TIMEOUT_MS", "1500");
    QString why;
    QVERIFY(Webhook::Save({u"wecom"_s, rx.url(u"/hook?key=k"_s), {}}, &why));

    // The receiver never answers: the run's end goes on at once.
    QElapsedTimer t;
    t.start();
    QCOMPARE(RunAlerts::RunEnded(*dm, run(15)).size(), 1);
    QVERIFY2(t.elapsed() < 1000, "the run's end waited for the webhook");
    QTRY_COMPARE_WITH_TIMEOUT(rx.requests.size(), 1, 10000);
    QVERIFY(RunAlerts::WaitForWebhook(10000));
    const QString failure = RunAlerts::TakeFailure();
    QVERIFY2(failure.contains(u"1 alert"_s), qPrintable(failure));
    QVERIFY(!failure.contains(u"key=k"_s));
    QVERIFY(RunAlerts::TakeFailure().isEmpty()); // shown once

    // The next run's message carries both runs' alerts, and then nothing is left.
    rx.silent = false;
    QVERIFY(!RunAlerts::RunEnded(*dm, run(25)).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(rx.requests.size(), 2, 10000);
    QVERIFY(RunAlerts::WaitForWebhook(10000));
    const QString text =
        QJsonDocument::fromJson(rx.requests[1].body).object()[u"text"_s][u"content"_s].toString();
    QCOMPARE(text.count(u"关注店"_s), 2);
    QVERIFY2(text.contains(u"排名 5 → 15"_s) && text.contains(u"排名 15 → 25"_s), qPrintable(text));
    QVERIFY(RunAlerts::TakeFailure().isEmpty());
    qunsetenv("QARVELO_WEBHOOK_TIMEOUT_MS");
    CloseStore(dm, keys);
}

QTEST_GUILESS_MAIN(TstWebhook)
#include "tst_webhook.moc"
