// The HTTP session against the site simulator: each kind of failure it reports, redirects
// followed hop by hop with only the final answer kept, the body's cap, a POST with its
// headers, and an address with a secret kept out of every error text.
#include "exportfaults.h"
#include "httpsession.h"
#include "testsupport.h"

#include <QBuffer>
#include <QHostAddress>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;
using TKind = THttpError::TKind;

Q_DECLARE_METATYPE(THttpError::TKind)

namespace {

quint16 ClosedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// The error a request ends with; none when it is answered.
std::optional<THttpError> FailureOf(const THttpRequest &r)
{
    THttpSession session;
    try {
        session.Perform(r);
    } catch (const THttpError &e) {
        return e;
    }
    return std::nullopt;
}

} // namespace

class TstHttpSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void failures_data();
    void failures();
    void deviceThatTakesNothing();
    void redirectKeepsOnlyTheAnswer();
    void cutAtTheCap();
    void postWithHeaders();
    void secretAddressStaysOutOfErrors();

private:
    QString Url(QString pattern) const;
    QList<QJsonObject> RequestsTo(const QString &path) const;

    SiteSim m_sim;
};

void TstHttpSession::initTestCase()
{
    QVERIFY2(m_sim.start(), qPrintable(m_sim.error()));
}

// SIM: the simulator's origin; HTTPS: the same port spoken to over TLS; CLOSED: a port nobody
// listens on.
QString TstHttpSession::Url(QString pattern) const
{
    return pattern.replace(u"SIM"_s, m_sim.base())
        .replace(u"HTTPS"_s, u"https://127.0.0.1:%1"_s.arg(m_sim.port()))
        .replace(u"CLOSED"_s, u"http://127.0.0.1:%1"_s.arg(ClosedPort()));
}

QList<QJsonObject> TstHttpSession::RequestsTo(const QString &path) const
{
    QList<QJsonObject> out;
    for (const QJsonObject &r : m_sim.requests())
        if (r.value("path"_L1).toString() == path)
            out << r;
    return out;
}

void TstHttpSession::failures_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("maxRedirects");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<bool>("only2xx");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<TKind>("kind");
    QTest::addColumn<int>("status");
    // How many requests the simulator saw: a refused host or scheme is never asked.
    QTest::addColumn<int>("asked");

    const qint64 none = -1;
    QTest::addRow("refused connection")
        << u"CLOSED/"_s << 0 << none << false << 0 << TKind::Connect << 0 << 0;
    QTest::addRow("no answer within the time-out")
        << u"SIM/tp/never"_s << 0 << none << false << 300 << TKind::Timeout << 0 << 1;
    QTest::addRow("TLS to a server that speaks plain HTTP")
        << u"HTTPS/tp/answer"_s << 0 << none << false << 0 << TKind::Tls << 0 << 0;
    QTest::addRow("404") << u"SIM/no/such/page"_s << 0 << none << false << 0 << TKind::Status << 404
                         << 1;
    QTest::addRow("500") << u"SIM/tp/answer?status=500"_s << 0 << none << false << 0
                         << TKind::Status << 500 << 1;
    QTest::addRow("a redirect without an address, where only 2xx is an answer")
        << u"SIM/tp/answer?status=302"_s << 3 << none << true << 0 << TKind::Status << 302 << 1;
    QTest::addRow("announced length past the cap")
        << u"SIM/tp/answer?bytes=5000"_s << 0 << qint64(4999) << false << 0 << TKind::TooLarge << 0
        << 1;
    QTest::addRow("unannounced body past the cap")
        << u"SIM/tp/answer?bytes=5000&length=0"_s << 0 << qint64(4999) << false << 0
        << TKind::TooLarge << 0 << 1;
    QTest::addRow("redirect to a host not allowed")
        << u"SIM/tp/answer?status=302&location=http://127.0.0.2/tp/answer"_s << 3 << none << false
        << 0 << TKind::HostRefused << 0 << 1;
    QTest::addRow("first address on a host not allowed")
        << u"http://127.0.0.2/tp/answer"_s << 3 << none << false << 0 << TKind::HostRefused << 0
        << 0;
    QTest::addRow("an ftp address")
        << u"ftp://127.0.0.1/tp/answer"_s << 0 << none << false << 0 << TKind::Address << 0 << 0;
    QTest::addRow("redirect to a file") << u"SIM/tp/answer?status=302&location=file:///etc/passwd"_s
                                        << 3 << none << false << 0 << TKind::Address << 0 << 1;
    QTest::addRow("redirects past the limit") << u"SIM/tp/answer?status=302&location=self"_s << 3
                                              << none << false << 0 << TKind::Redirects << 0 << 4;
}

void TstHttpSession::failures()
{
    QFETCH(QString, url);
    QFETCH(int, maxRedirects);
    QFETCH(qint64, maxBytes);
    QFETCH(bool, only2xx);
    QFETCH(int, timeoutMs);
    QFETCH(TKind, kind);
    QFETCH(int, status);
    QFETCH(int, asked);

    const qsizetype before = m_sim.requests().size();
    THttpRequest r;
    r.url = QUrl(Url(url));
    r.maxRedirects = maxRedirects;
    r.maxBytes = maxBytes;
    if (only2xx)
        r.okFrom = 200, r.okTo = 299;
    r.connectTimeoutMs = r.totalTimeoutMs = timeoutMs;
    r.allowHost = [](const QUrl &u) { return u.host() == "127.0.0.1"_L1; };
    THttpSession session;
    try {
        session.Perform(r);
        QFAIL("no error");
    } catch (const THostRefused &e) {
        QCOMPARE(kind, TKind::HostRefused);
        QCOMPARE(e.Host, u"127.0.0.2"_s);
    } catch (const THttpError &e) {
        QCOMPARE(e.Kind(), kind);
        QCOMPARE(e.Status(), long(status));
        QVERIFY(*e.what());
    }
    QCOMPARE(m_sim.requests().size() - before, qsizetype(asked));
}

void TstHttpSession::deviceThatTakesNothing()
{
    // A full disk under the body: a device of our own like /dev/full.
    QTemporaryDir dir;
    QString why;
    const QString full = dir.filePath(u"full"_s);
    if (!MakeFullDevice(full, &why))
        QSKIP(qPrintable(why));
    QFile out(full);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    THttpRequest r;
    r.url = QUrl(m_sim.base() + u"/tp/answer?bytes=3000"_s);
    r.out = &out;
    const std::optional<THttpError> e = FailureOf(r);
    QVERIFY(e);
    QCOMPARE(e->Kind(), TKind::Write);
}

void TstHttpSession::redirectKeepsOnlyTheAnswer()
{
    // The hop has a body and sets a cookie; the answer is another size, so that a hop's body
    // in the output or the reports shows.
    const QString answer = u"/tp/answer?bytes=700"_s;
    THttpRequest r;
    r.url = QUrl(m_sim.base() + u"/tp/answer?status=302&bytes=300&cookie=hop&location="_s +
                 QString::fromLatin1(QUrl::toPercentEncoding(answer)));
    r.maxRedirects = 3;
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    r.out = &out;
    QList<qint64> begun, received;
    THttpProgress progress{[&](qint64 total) { begun << total; }, [&](qint64 n) { received << n; }};
    r.progress = &progress;
    THttpSession session;
    const THttpReply reply = session.Perform(r);
    QCOMPARE(reply.status, 200L);
    QCOMPARE(reply.url.toString(), m_sim.base() + answer);
    QCOMPARE(out.data().size(), 700);
    QCOMPARE(out.data(), QByteArray(700, 'x'));
    QCOMPARE(reply.received, 700);
    QVERIFY(reply.body.isEmpty());
    QCOMPARE(begun, QList<qint64>{700});
    QVERIFY(!received.isEmpty());
    QCOMPARE(received.last(), 700);
    // The cookie the hop set went with the next request.
    const QList<QJsonObject> asked = RequestsTo(u"/tp/answer"_s);
    QVERIFY(asked.size() >= 2);
    QCOMPARE(asked.last().value("query"_L1).toString(), u"bytes=700"_s);
    QCOMPARE(asked.last().value("headers"_L1).toObject().value("Cookie"_L1).toString(), u"hop=1"_s);
}

void TstHttpSession::cutAtTheCap()
{
    // A reader that needs only the head keeps the first bytes and goes on.
    for (const char *length : {"1", "0"}) {
        THttpRequest r;
        r.url = QUrl(m_sim.base() + u"/tp/answer?bytes=5000&length="_s + QLatin1StringView(length));
        r.maxBytes = 1000;
        r.cutAtMax = true;
        THttpSession session;
        const THttpReply reply = session.Perform(r);
        QCOMPARE(reply.body, QByteArray(1000, 'x'));
    }
}

void TstHttpSession::postWithHeaders()
{
    THttpRequest r;
    r.url = QUrl(m_sim.base() + u"/tp/answer?bytes=2"_s);
    r.post = QByteArray(R"({"text":"提醒"})");
    r.headers = {"Content-Type: application/json; charset=utf-8", "X-Qarvelo: 1"};
    THttpSession session;
    QCOMPARE(session.Perform(r).body, QByteArray("xx"));
    // The same session then asks with GET, without the POST's headers.
    r.post.reset();
    r.headers.clear();
    session.Perform(r);
    const QList<QJsonObject> asked = RequestsTo(u"/tp/answer"_s);
    QVERIFY(asked.size() >= 2);
    const QJsonObject post = asked.at(asked.size() - 2), get = asked.last();
    QCOMPARE(post.value("method"_L1).toString(), u"POST"_s);
    QCOMPARE(post.value("body"_L1).toString(), u"{\"text\":\"提醒\"}"_s);
    QCOMPARE(post.value("headers"_L1).toObject().value("Content-Type"_L1).toString(),
             u"application/json; charset=utf-8"_s);
    QCOMPARE(post.value("headers"_L1).toObject().value("X-Qarvelo"_L1).toString(), u"1"_s);
    QCOMPARE(get.value("method"_L1).toString(), u"GET"_s);
    QVERIFY(!get.value("headers"_L1).toObject().contains("X-Qarvelo"_L1));
}

void TstHttpSession::secretAddressStaysOutOfErrors()
{
    // libcurl's own error text names the host; an address that holds a token must not be
    // repeated anywhere.
    const QUrl url(u"http://token-7f3a.localhost:%1/hook?key=token-9c1d"_s.arg(ClosedPort()));
    for (bool secret : {false, true}) {
        THttpRequest r;
        r.url = url;
        r.secretUrl = secret;
        const std::optional<THttpError> e = FailureOf(r);
        QVERIFY(e);
        QCOMPARE(e->Kind(), TKind::Connect);
        const QString text = QString::fromUtf8(e->what());
        QVERIFY2(text.contains(u"token"_s) != secret, qPrintable(text));
    }
}

QTEST_GUILESS_MAIN(TstHttpSession)
#include "tst_httpsession.moc"
