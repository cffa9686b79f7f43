// The desktop notifier against a stand-in notification service on a D-Bus of the test's own
// (the service's capabilities decide between it and the balloon; its calls carry the exact
// signature, escaped and cut text; its signals reach the notice they name and no other), and
// the clock watch fed a stand-in for its timer and logind's sleep signal on such a bus.
#include "clockwatch.h"
#include "desktopnotifier.h"
#include "fakenotifications.h"

#include <QCoreApplication>
#include <QDBusPendingCall>
#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

TPrivateBus *g_bus = nullptr;

QString Address()
{
    return QString::fromUtf8(g_bus->Address());
}

// A connection of the client's own to the private bus.
QDBusConnection ClientBus()
{
    return QDBusConnection::connectToBus(Address(), u"client"_s);
}

struct TBalloons
{
    QList<std::pair<QString, QString>> shown;
    TDesktopNotifier::TBalloon Fn()
    {
        return [this](const QString &t, const QString &x) { shown.append({t, x}); };
    }
};

} // namespace

class TstDesktopNotify : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { QDBusConnection::disconnectFromBus(u"client"_s); }

    void capabilitiesChooseTheWay_data();
    void capabilitiesChooseTheWay();
    void noBusFallsBack();
    void replacedWhileShownThenNew();
    void signalsReachTheirNotice();
    void malformedCallIsRefused();
    void cutsLongText();

    void clockFdWakes();
    void resumeFromSleepWakes();
};

void TstDesktopNotify::capabilitiesChooseTheWay_data()
{
    QTest::addColumn<bool>("service");
    QTest::addColumn<QStringList>("caps");
    QTest::addColumn<bool>("viaService");
    QTest::addColumn<QString>("body"); // as the service gets it
    const QString text = u"连衣裙 <b>&amp;</b>"_s;
    QTest::addRow("actions and markup") << true << QStringList{u"actions"_s, u"body-markup"_s}
                                        << true << u"连衣裙 &lt;b&gt;&amp;amp;&lt;/b&gt;"_s;
    QTest::addRow("actions, plain body")
        << true << QStringList{u"actions"_s, u"body"_s} << true << text;
    QTest::addRow("no actions") << true << QStringList{u"body"_s, u"body-markup"_s} << false
                                << QString();
    QTest::addRow("no service") << false << QStringList{} << false << QString();
}

void TstDesktopNotify::capabilitiesChooseTheWay()
{
    QFETCH(bool, service);
    QFETCH(QStringList, caps);
    QFETCH(bool, viaService);
    QFETCH(QString, body);
    TFakeNotifications fake(Address(), caps);
    if (service)
        QVERIFY(fake.Register());
    TBalloons balloons;
    TDesktopNotifier n(balloons.Fn(), ClientBus);
    QSignalSpy delivered(&n, &TDesktopNotifier::Delivered);
    const QString text = u"连衣裙 <b>&amp;</b>"_s;
    const int h = n.Show({u"标题"_s, text, {{u"default"_s, u"打开"_s}}, false});
    QTRY_COMPARE(delivered.size(), 1);
    QCOMPARE(delivered.first().at(0).toInt(), h);
    QCOMPARE(delivered.first().at(1).toBool(), viaService);
    if (viaService) {
        QCOMPARE(fake.calls.size(), 1);
        const TNotifyCall &c = fake.calls.first();
        QCOMPARE(c.app, u"Qarvelo"_s);
        QCOMPARE(c.replaces, 0u);
        QCOMPARE(c.summary, u"标题"_s);
        QCOMPARE(c.body, body);
        QCOMPARE(c.actions, (QStringList{u"default"_s, u"打开"_s}));
        QCOMPARE(c.hints.value(u"desktop-entry"_s).toString(), u"invalid.qarvelo.Qarvelo"_s);
        QCOMPARE(c.timeout, -1);
        QVERIFY(balloons.shown.isEmpty());
        QVERIFY(n.IsShown(h));
    } else {
        QVERIFY(fake.calls.isEmpty());
        QCOMPARE(balloons.shown.size(), 1);
        QCOMPARE(balloons.shown.first().second, text); // the tray escapes in its own way
        QVERIFY(!n.IsShown(h));
        // The balloon's click is the notice's default action.
        QSignalSpy acted(&n, &TDesktopNotifier::ActionInvoked);
        n.BalloonClicked();
        QCOMPARE(acted.size(), 1);
        QCOMPARE(acted.first().at(0).toInt(), h);
        QCOMPARE(acted.first().at(1).toString(), u"default"_s);
    }
}

void TstDesktopNotify::noBusFallsBack()
{
    TBalloons balloons;
    TDesktopNotifier n(balloons.Fn(), [] { return QDBusConnection(u"none"_s); });
    QSignalSpy delivered(&n, &TDesktopNotifier::Delivered);
    n.Show({u"标题"_s, u"正文"_s, {}, false});
    QCOMPARE(delivered.size(), 1); // at once: nothing to wait for
    QCOMPARE(delivered.first().at(1).toBool(), false);
    QCOMPARE(balloons.shown.size(), 1);
}

void TstDesktopNotify::replacedWhileShownThenNew()
{
    TFakeNotifications fake(Address());
    QVERIFY(fake.Register());
    TDesktopNotifier n({}, ClientBus);
    QSignalSpy closed(&n, &TDesktopNotifier::Closed);
    const int h = n.Show({u"一"_s, u"a"_s, {{u"default"_s, u"x"_s}}, false});
    QCOMPARE(n.Show({u"二"_s, u"a\nb"_s, {{u"default"_s, u"x"_s}}, false}, h), h);
    QTRY_COMPARE(fake.calls.size(), 2);
    QCOMPARE(fake.calls.at(1).replaces, fake.calls.at(0).id);
    // Closed by the person: the next one is a new notification.
    fake.CloseIt(fake.calls.at(0).id);
    QTRY_COMPARE(closed.size(), 1);
    QCOMPARE(closed.first().at(0).toInt(), h);
    QVERIFY(!n.IsShown(h));
    n.Show({u"三"_s, u"c"_s, {{u"default"_s, u"x"_s}}, false}, h);
    QTRY_COMPARE(fake.calls.size(), 3);
    QCOMPARE(fake.calls.at(2).replaces, 0u);
    // Taken away on request.
    n.Close(h);
    QVERIFY(!n.IsShown(h));
    QTRY_COMPARE(fake.closed, QList<uint>{fake.calls.at(2).id});
}

void TstDesktopNotify::signalsReachTheirNotice()
{
    TFakeNotifications fake(Address());
    QVERIFY(fake.Register());
    TDesktopNotifier n({}, ClientBus);
    QSignalSpy acted(&n, &TDesktopNotifier::ActionInvoked);
    const int a = n.Show({u"甲"_s, u"a"_s, {{u"default"_s, u"x"_s}}, false});
    const int b = n.Show({u"乙"_s, u"b"_s, {{u"pass"_s, u"y"_s}}, true});
    QTRY_COMPARE(fake.calls.size(), 2);
    QCOMPARE(fake.calls.at(1).timeout, 0); // persistent
    // A stranger on the bus sending the service's signal is not the service.
    QDBusConnection stranger = QDBusConnection::connectToBus(Address(), u"stranger"_s);
    stranger.send(QDBusMessage::createSignal(u"/org/freedesktop/Notifications"_s,
                                             u"org.freedesktop.Notifications"_s, u"ActionInvoked"_s)
                  << fake.calls.at(0).id << u"default"_s);
    fake.Invoke(fake.calls.at(1).id, u"pass"_s);
    QTRY_COMPARE(acted.size(), 1);
    QCOMPARE(acted.first().at(0).toInt(), b);
    QCOMPARE(acted.first().at(1).toString(), u"pass"_s);
    fake.Invoke(9999, u"default"_s); // another program's notification
    fake.Invoke(fake.calls.at(0).id, u"default"_s);
    QTRY_COMPARE(acted.size(), 2);
    QCOMPARE(acted.last().at(0).toInt(), a);
    QDBusConnection::disconnectFromBus(u"stranger"_s);
}

void TstDesktopNotify::malformedCallIsRefused()
{
    // The stand-in is strict: a Notify whose replaces_id is a signed int is no Notify.
    TFakeNotifications fake(Address());
    QVERIFY(fake.Register());
    QDBusMessage m = QDBusMessage::createMethodCall(
        u"org.freedesktop.Notifications"_s, u"/org/freedesktop/Notifications"_s,
        u"org.freedesktop.Notifications"_s, u"Notify"_s);
    m << u"app"_s << qint32(0) << QString() << u"t"_s << u"b"_s << QStringList() << QVariantMap()
      << qint32(-1);
    QDBusPendingCall reply = ClientBus().asyncCall(m);
    QTRY_VERIFY(reply.isFinished());
    QVERIFY(reply.isError());
    QVERIFY(fake.calls.isEmpty());
    QCOMPARE(fake.refused, 1);
}

void TstDesktopNotify::cutsLongText()
{
    TFakeNotifications fake(Address());
    QVERIFY(fake.Register());
    TDesktopNotifier n({}, ClientBus);
    // An emoji (two UTF-16 units) across the cut is never halved.
    const QString title = QString(TDesktopNotifier::MaxTitle - 2, u'题') + u"😀😀"_s;
    const QString body = QString(3000, u'&');
    n.Show({title, body, {{u"default"_s, u"x"_s}}, false});
    QTRY_COMPARE(fake.calls.size(), 1);
    const TNotifyCall &c = fake.calls.first();
    QVERIFY(c.summary.size() <= TDesktopNotifier::MaxTitle);
    QVERIFY(c.summary.endsWith(u"题…"_s));
    QCOMPARE(c.body,
             QString(TDesktopNotifier::MaxBody - 1, u'&').replace(u"&"_s, u"&amp;"_s) + u'…');
}

void TstDesktopNotify::clockFdWakes()
{
    // The real timer is there on Linux...
    TClockWatch real{QDBusConnection(u"none"_s)};
    QVERIFY(real.WatchesClock());
    QVERIFY(!real.WatchesSleep());
    // ...and a stand-in for it: each wake is told once.
    int fds[2];
    QCOMPARE(pipe(fds), 0);
    TClockWatch w(fds[0], QDBusConnection(u"none"_s));
    QSignalSpy jumped(&w, &TClockWatch::Jumped);
    QCOMPARE(write(fds[1], "12345678", 8), 8);
    QTRY_COMPARE(jumped.size(), 1);
    QCOMPARE(write(fds[1], "12345678", 8), 8);
    QTRY_COMPARE(jumped.size(), 2);
    QTest::qWait(50);
    QCOMPARE(jumped.size(), 2);
    close(fds[1]);
}

void TstDesktopNotify::resumeFromSleepWakes()
{
    // The private bus stands for the system bus; the test's connection is logind.
    TClockWatch w(-1, ClientBus());
    QVERIFY(w.WatchesSleep());
    QSignalSpy jumped(&w, &TClockWatch::Jumped);
    QDBusConnection logind = QDBusConnection::connectToBus(Address(), u"logind"_s);
    QVERIFY(logind.registerService(u"org.freedesktop.login1"_s));
    const auto sleep = [&](bool going) {
        logind.send(QDBusMessage::createSignal(u"/org/freedesktop/login1"_s,
                                               u"org.freedesktop.login1.Manager"_s,
                                               u"PrepareForSleep"_s)
                    << going);
    };
    sleep(true); // going to sleep: nothing to check yet
    sleep(false);
    QTRY_COMPARE(jumped.size(), 1);
    QTest::qWait(50);
    QCOMPARE(jumped.size(), 1);
    QDBusConnection::disconnectFromBus(u"logind"_s);
}

int main(int argc, char *argv[])
{
    TPrivateBus bus;
    if (!bus.Start()) {
        std::fprintf(stderr, "dbus-daemon did not start\n");
        return 1;
    }
    g_bus = &bus;
    QCoreApplication app(argc, argv);
    TstDesktopNotify t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_desktopnotify.moc"
