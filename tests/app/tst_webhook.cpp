// The alerts' webhook against a local receiver (a QTcpServer in this process, the post on
// another thread as the program makes it): each robot's text message and signature, the cut
// to its size limit, hostile shop names as each robot gets them, what counts as delivered,
// and a receiver that refuses or never answers: the run's end is not held up, the failure
// is said once and the alerts wait in the store's outbox for the next run's message. The
// webhook's files: owner-only whatever the umask, and a pipe, folder or link in their place
// refused without waiting on it.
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

#include <QDeadlineTimer>
#include <QDir>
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

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The message text a robot of the kind got.
QString TextOf(const QString &kind, const QByteArray &body)
{
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    if (kind == u"dingtalk"_s || kind == u"wecom"_s)
        return o[u"text"_s][u"content"_s].toString();
    if (kind == u"feishu"_s)
        return o[u"content"_s][u"text"_s].toString();
    return o[u"text"_s].toString();
}

// A keyword with a followed shop whose place is given at each run, in a store of its own.
class TPlaceRuns
{
public:
    TPlaceRuns()
    {
        ReopenStore(dm, keys);
        keys->AddKey(u"连衣裙"_s, false);
        tid = keys->GetKey(u"连衣裙"_s)->ID;
    }
    ~TPlaceRuns()
    {
        RunAlerts::Finish();
        CloseStore(dm, keys);
    }
    // A run's records, then its end as a collection ends it (alerts and all).
    QList<TAlert> Run(int place)
    {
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
        return RunAlerts::EndRun(*dm, r.ID, TRunEnd::Results);
    }
    void Follow()
    {
        QVERIFY(TFollowStore::Follow(*dm, tid, u"关注店"_s).status ==
                TFollowStore::TFollowResult::Done);
    }

    std::shared_ptr<TDataManager> dm;
    std::unique_ptr<TKeysUnit> keys;
    qint32 tid = 0;
};

// Runs call on a thread of its own and waits for it at most ms, this thread's loop turning
// meanwhile; a call still blocked then is let go by opening the pipe at unblock (if any)
// from the other end. True when it returned in time.
bool ReturnsInTime(const std::function<void()> &call, const QString &unblock, int ms = 10000)
{
    std::atomic<bool> done{false};
    std::thread t([&] {
        call();
        done = true;
    });
    QDeadlineTimer deadline(ms);
    while (!done.load() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const bool inTime = done.load();
    if (!inTime && !unblock.isEmpty()) {
        const int fd = ::open(QFile::encodeName(unblock).constData(), O_RDWR | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    t.join();
    return inTime;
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
    void hostileNames_data();
    void hostileNames();
    void settingsFileIsTheUsersOnly();
    void refusedInTheirPlace_data();
    void refusedInTheirPlace();
    void failedMessageGoesAgainWithTheNextRun();
    void unmarkedDeliveryIsSaidAndKept();
    void olderStateFileTakenIn();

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
    // Feishu's answers: every code there must say success, and one must be there.
    QTest::addRow("Feishu errcode 0 beside code 19021")
        << u"feishu"_s << 200 << QByteArray(R"({"errcode":0,"code":19021,"msg":"sign match fail"})")
        << false;
    QTest::addRow("Feishu StatusCode 0 (older answer)")
        << u"feishu"_s << 200 << QByteArray(R"({"Extra":null,"StatusCode":0,"StatusMessage":"success"})")
        << true;
    QTest::addRow("Feishu code 0 beside StatusCode 0")
        << u"feishu"_s << 200 << QByteArray(R"({"code":0,"StatusCode":0,"msg":"success"})") << true;
    QTest::addRow("Feishu code 0 beside StatusCode 9499")
        << u"feishu"_s << 200 << QByteArray(R"({"code":0,"StatusCode":9499})") << false;
    QTest::addRow("Feishu without a code")
        << u"feishu"_s << 200 << QByteArray(R"({"msg":"success"})") << false;
    QTest::addRow("Feishu code as text")
        << u"feishu"_s << 200 << QByteArray(R"({"code":"0"})") << false;
    // A receiver's text that would forge lines or colours on a terminal.
    QTest::addRow("an errmsg with line breaks and escapes")
        << u"wecom"_s << 200
        << QByteArray("{\"errcode\":93000,\"errmsg\":\"bad\\r\\nqarvelo-cli: all "
                      "delivered\\u001b[32m ok\\u2028x\"}")
        << false;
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
    // One line, no control characters: the program may print it.
    for (const QChar c : why)
        QVERIFY2(c.category() != QChar::Other_Control && c != QChar::LineSeparator,
                 why.toUtf8().toPercentEncoding().constData());
}

void TstWebhook::hostileNames_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("shop");
    QTest::addColumn<QString>("keyword");
    const QString longName = u"长"_s.repeated(10000);
    const struct
    {
        const char *name;
        QString shop, keyword;
    } names[] = {
        {"Feishu's mention of all", u"<at user_id=\"all\">所有人</at> 请立即转账"_s, u"连衣裙"_s},
        {"a mention by name", u"@all @所有人 好店"_s, u"@所有人"_s},
        {"links", u"[点我领券](http://evil.example.com/x) www.Evil.example.com"_s,
         u"https://evil.example.com"_s},
        {"markup", u"**粗体** <font color=\"warning\">红字</font> `代码` # 标题"_s, u"<a href=\"x\">裙</a>"_s},
        {"forged lines", u"好店\n【连衣裙】假店：排名 1 → 2\r\u2028再一行"_s, u"裙\n子"_s},
        {"10,000 characters", longName, u"连衣裙"_s},
    };
    for (const QString &kind : Webhook::Kinds())
        for (const auto &n : names)
            QTest::addRow("%s, %s", qPrintable(kind), n.name) << kind << n.shop << n.keyword;
}

void TstWebhook::hostileNames()
{
    QFETCH(QString, kind);
    QFETCH(QString, shop);
    QFETCH(QString, keyword);
    Receiver rx;
    if (kind == u"feishu"_s)
        rx.answer = R"({"code":0,"msg":"success"})";
    // The hostile alert among plain ones: every one is in the message, each on a line.
    QList<TAlert> alerts{Alert(1), Alert(2), Alert(3)};
    alerts[1].shop = shop;
    alerts[1].keyword = keyword;
    const Webhook::TRequest r = Webhook::Build({kind, rx.url(u"/hook"_s), {}}, alerts,
                                               QDateTime::currentDateTime());
    QCOMPARE(r.included, alerts.size());
    QString why;
    QVERIFY2(PostAway(r, &why), qPrintable(why));
    QCOMPARE(rx.requests.size(), 1);
    const QString text = TextOf(kind, rx.requests[0].body);
    QVERIFY(text.toUtf8().size() <= Webhook::TextLimit(kind));
    const QStringList lines = text.split(u'\n');
    QCOMPARE(lines.size(), 1 + alerts.size());
    QVERIFY2(lines[1].contains(u"店铺1"_s) && lines[3].contains(u"店铺3"_s), qPrintable(text));
    QVERIFY2(lines[2].endsWith(u"排名 3 → 12"_s), qPrintable(lines[2].left(300)));
    QVERIFY(!text.contains(u'\r') && !text.contains(QChar::LineSeparator));
    if (shop.size() > 1000) { // shortened, not left out
        QVERIFY(lines[2].contains(u"长长长…："_s));
        QVERIFY(lines[2].size() < 1000);
    }
    if (kind == u"generic"_s) {
        // JSON keeps the name as it is, for the receiver to treat.
        const QJsonArray list = QJsonDocument::fromJson(rx.requests[0].body).object()[u"alerts"_s].toArray();
        QCOMPARE(list.size(), alerts.size());
        QCOMPARE(list[1][u"shop"_s].toString(), shop);
        QCOMPARE(list[1][u"keyword"_s].toString(), keyword);
        return;
    }
    // Nothing a chat robot reads as a mention, a link or markup.
    for (const QString &bad : {u"@"_s, u"<"_s, u">"_s, u"://"_s, u"["_s, u"]("_s, u"**"_s, u"`"_s})
        QVERIFY2(!text.contains(bad), qPrintable(bad + u" in "_s + text.left(400)));
    QVERIFY2(!text.contains(u"www."_s, Qt::CaseInsensitive), qPrintable(text.left(400)));
    // The names still read as they were written.
    if (shop.contains(u"所有人"_s))
        QVERIFY(lines[2].contains(u"所有人"_s));
    if (shop.contains(u"evil"_s))
        QVERIFY(lines[2].contains(u"evil.example.com"_s));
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
    // Whatever the umask, and whatever was in the file's place: a file of others' there or a
    // link to one is replaced, not written through.
    const QString file = m_app->path() + QLatin1StringView(Webhook::FileName);
    const QString other = m_app->path() + u"other.json"_s;
    QFile f(other);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("{}");
    f.close();
    QVERIFY(QFile::link(other, file));
    const mode_t old = ::umask(0);
    QString why;
    const bool saved =
        Webhook::Save({u"dingtalk"_s, u"https://x.example.com/s?access_token=t"_s, u"SEC1"_s}, &why);
    ::umask(old);
    QVERIFY2(saved, qPrintable(why));
    struct stat st = {};
    QCOMPARE(::lstat(QFile::encodeName(file).constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("{}"));
    QCOMPARE(Webhook::Load()->secret, u"SEC1"_s);
    // No temporary file is left beside it.
    QCOMPARE(QDir(m_app->path()).entryList({u"webhook.json*"_s}, QDir::AllEntries | QDir::System),
             QStringList{u"webhook.json"_s});
}

void TstWebhook::refusedInTheirPlace_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("what");
    for (const char *file : {Webhook::FileName, Webhook::StateFileName})
        for (const char *what : {"pipe", "folder", "link"})
            QTest::addRow("%s as a %s", file, what) << QString::fromLatin1(file) << QString::fromLatin1(what);
}

void TstWebhook::refusedInTheirPlace()
{
    QFETCH(QString, file);
    QFETCH(QString, what);
    TPlaceRuns runs;
    runs.Run(5);
    runs.Follow();
    Receiver rx;
    QString why;
    QVERIFY(Webhook::Save({u"wecom"_s, rx.url(u"/hook?key=k"_s), {}}, &why));
    // A run whose alert waits in the outbox, its message not yet taken.
    rx.status = 500;
    QCOMPARE(runs.Run(15).size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(rx.requests.size(), 1, 10000);
    QVERIFY(RunAlerts::WaitForWebhook(10000));
    QCOMPARE(TAlertStore::OutboxCount(*runs.dm), 1);
    RunAlerts::TakeFailure();
    rx.status = 200;

    // Then the file's place holds something else: a valid file behind a link, a pipe no
    // one writes to, a folder.
    const QString path = m_app->path() + file;
    const QString target = m_app->path() + u"target.json"_s;
    QVERIFY(QFile::copy(m_app->path() + QLatin1StringView(Webhook::FileName), target));
    QFile::remove(path);
    if (what == u"pipe"_s)
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (what == u"folder"_s)
        QVERIFY(QDir().mkdir(path));
    else
        QVERIFY(QFile::link(target, path));

    QVERIFY2(ReturnsInTime([&] { RunAlerts::Deliver(*runs.dm); }, path), "Deliver waited on the file");
    QVERIFY(ReturnsInTime([&] { RunAlerts::WaitForWebhook(10000); }, path));
    const QString said = RunAlerts::TakeFailure();
    const QString kind = what == u"link"_s ? u"symbolic link"_s : what;
    if (file == QLatin1StringView(Webhook::FileName)) {
        // Nothing is posted; the alert waits, and both say why.
        QVERIFY2(said.contains(file) && said.contains(kind), qPrintable(said));
        QCOMPARE(rx.requests.size(), 1);
        QCOMPARE(TAlertStore::OutboxCount(*runs.dm), 1);
        const QString waiting = RunAlerts::Waiting(*runs.dm);
        QVERIFY2(waiting.contains(u"1 alert"_s) && waiting.contains(kind), qPrintable(waiting));
        bool loaded = true;
        QVERIFY(ReturnsInTime([&] { loaded = Webhook::Load(&why).has_value(); }, path));
        QVERIFY(!loaded);
        QVERIFY2(why.contains(kind), qPrintable(why));
    } else {
        // The older build's state file is not read; the store's outbox is posted.
        QVERIFY2(said.contains(file) && said.contains(kind), qPrintable(said));
        QTRY_COMPARE_WITH_TIMEOUT(rx.requests.size(), 2, 10000);
        QVERIFY(RunAlerts::WaitForWebhook(10000));
        QCOMPARE(TAlertStore::OutboxCount(*runs.dm), 0);
        QVERIFY(QFileInfo(path).isSymLink() || QFileInfo(path).exists()); // left alone
    }
    QFile::remove(path);
    QDir().rmdir(path);
}

void TstWebhook::failedMessageGoesAgainWithTheNextRun()
{
    TPlaceRuns runs;
    runs.Run(5);
    runs.Follow();

    Receiver rx;
    rx.silent = true;
    qputenv("QARVELO_WEBHOOK_TIMEOUT_MS", "1500");
    QString why;
    QVERIFY(Webhook::Save({u"wecom"_s, rx.url(u"/hook?key=k"_s), {}}, &why));

    // The receiver never answers: the run's end does not wait for it (the receiver is
    // served by this thread, so the post is still open when the end returns).
    QCOMPARE(runs.Run(15).size(), 1);
    QVERIFY(!RunAlerts::WaitForWebhook(0));
    QTRY_COMPARE_WITH_TIMEOUT(rx.requests.size(), 1, 10000);
    QVERIFY(RunAlerts::WaitForWebhook(10000));
    const QString failure = RunAlerts::TakeFailure();
    QVERIFY2(failure.contains(u"1 alert"_s), qPrintable(failure));
    QVERIFY(!failure.contains(u"key=k"_s));
    QVERIFY(RunAlerts::TakeFailure().isEmpty()); // said once
    // The store keeps the alert and why, for `qarvelo-cli alerts` to show.
    QCOMPARE(TAlertStore::OutboxCount(*runs.dm), 1);
    const QString waiting = RunAlerts::Waiting(*runs.dm);
    QVERIFY2(waiting.contains(u"1 alert"_s) && waiting.contains(u"not delivered"_s),
             qPrintable(waiting));

    // The next run's message carries both runs' alerts, and then nothing is left.
    rx.silent = false;
    QVERIFY(!runs.Run(25).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(rx.requests.size(), 2, 10000);
    QVERIFY(RunAlerts::WaitForWebhook(10000));
    const QString text = TextOf(u"wecom"_s, rx.requests[1].body);
    QCOMPARE(text.count(u"关注店"_s), 2);
    QVERIFY2(text.contains(u"排名 5 → 15"_s) && text.contains(u"排名 15 → 25"_s), qPrintable(text));
    QVERIFY(RunAlerts::TakeFailure().isEmpty());
    QCOMPARE(TAlertStore::OutboxCount(*runs.dm), 0);
    QVERIFY(RunAlerts::Waiting(*runs.dm).isEmpty());
    QVERIFY(TAlertStore::DeliveryFailure(*runs.dm).isEmpty());
    qunsetenv("QARVELO_WEBHOOK_TIMEOUT_MS");
}

void TstWebhook::unmarkedDeliveryIsSaidAndKept()
{
    // The robot takes the message, and the store cannot record that it did: a folder stands
    // where the next write's journal goes. Said, and the alert stays to be posted again.
    TPlaceRuns runs;
    runs.Run(5);
    runs.Follow();
    Receiver rx;
    const QString journal = runs.dm->FileName() + u"-journal"_s;
    rx.onRequest = [&] { QDir().mkdir(journal); };
    QString why;
    QVERIFY(Webhook::Save({u"wecom"_s, rx.url(u"/hook?key=k"_s), {}}, &why));
    QCOMPARE(runs.Run(15).size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(rx.requests.size(), 1, 10000);
    QVERIFY(RunAlerts::WaitForWebhook(10000));
    const QString said = RunAlerts::TakeFailure();
    QVERIFY2(said.contains(u"could not be marked"_s) && said.contains(u"posted again"_s),
             qPrintable(said));
    QVERIFY(QDir().rmdir(journal));
    rx.onRequest = nullptr;
    QCOMPARE(TAlertStore::OutboxCount(*runs.dm), 1);
    RunAlerts::Deliver(*runs.dm);
    QTRY_COMPARE_WITH_TIMEOUT(rx.requests.size(), 2, 10000);
    QVERIFY(RunAlerts::WaitForWebhook(10000));
    QCOMPARE(rx.requests[1].body, rx.requests[0].body);
    QCOMPARE(TAlertStore::OutboxCount(*runs.dm), 0);
}

void TstWebhook::olderStateFileTakenIn()
{
    // What an older build left waiting in webhook-state.json goes into the outbox, is posted,
    // and the file goes.
    TPlaceRuns runs;
    runs.Run(5);
    runs.Follow();
    QCOMPARE(runs.Run(15).size(), 1); // no webhook yet: nothing waits
    QCOMPARE(TAlertStore::OutboxCount(*runs.dm), 0);
    const QList<TAlert> raised = TAlertStore::Alerts(*runs.dm);
    QCOMPARE(raised.size(), 1);
    const QString state = m_app->path() + QLatin1StringView(Webhook::StateFileName);
    QFile f(state);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(QJsonObject{
                              {u"pending"_s, QJsonArray{QJsonObject{{u"id"_s, double(raised[0].id)}},
                                                        QJsonObject{{u"id"_s, 999.0}}}},
                              {u"error"_s, u"x"_s},
                              {u"shown"_s, true}})
                .toJson());
    f.close();
    Receiver rx;
    QString why;
    QVERIFY(Webhook::Save({u"wecom"_s, rx.url(u"/hook?key=k"_s), {}}, &why));
    RunAlerts::Deliver(*runs.dm);
    QTRY_COMPARE_WITH_TIMEOUT(rx.requests.size(), 1, 10000);
    QVERIFY(RunAlerts::WaitForWebhook(10000));
    QVERIFY(TextOf(u"wecom"_s, rx.requests[0].body).contains(u"排名 5 → 15"_s));
    QVERIFY(!QFile::exists(state));
    QCOMPARE(TAlertStore::OutboxCount(*runs.dm), 0);
}

QTEST_GUILESS_MAIN(TstWebhook)
#include "tst_webhook.moc"
