// The blocking call from a collector thread into the main thread: served at once, served
// later, never served, and a host that goes away while collectors wait on it.
#include "collecthost.h"

#include <QPointer>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <optional>
#include <thread>

namespace {

class Host : public TCollectHost
{
public:
    enum Mode
    {
        AtOnce,
        Later,
        Drop,
        Keep
    };
    Mode mode = AtOnce;
    std::optional<TCollectReply> kept;
    std::optional<TCollectReply> *outside = nullptr; // a reply kept beyond the host's life
    int served = 0;
    Qt::HANDLE servedOn = nullptr;

    void CollectEvent(int kind, void *obj, const TCollectReply &reply) override
    {
        ++served;
        servedOn = QThread::currentThreadId();
        *static_cast<int *>(obj) = kind * 10;
        switch (mode) {
        case AtOnce:
            reply.Done();
            break;
        case Later:
            QTimer::singleShot(10, this, [reply] { reply.Done(); });
            break;
        case Drop:
            break;
        case Keep:
            kept = reply;
            if (outside)
                *outside = reply;
            break;
        }
    }
};

// One collector-side call on a thread of its own.
struct Sender
{
    std::atomic<int> result{-1};
    int value = 0;
    std::thread thread;

    Sender(TCollectHost *host, int kind)
        : thread([this, host, kind] { result = SendCollectEvent(host, kind, &value) ? 1 : 0; })
    {
    }
    ~Sender() { thread.join(); }
};

} // namespace

class TstCollectHost : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void answers_data();
    void answers();
    void hostDestroyedWhileWaiting();
    void replyKeptBeyondHost();
    void destroyedHostAnswersGone();
    void replyDoneOnce();
};

void TstCollectHost::answers_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("result");
    QTest::addRow("at once") << int(Host::AtOnce) << 1;
    QTest::addRow("later") << int(Host::Later) << 1;
    QTest::addRow("reply dropped") << int(Host::Drop) << 0;
}

void TstCollectHost::answers()
{
    QFETCH(int, mode);
    QFETCH(int, result);
    Host host;
    host.mode = Host::Mode(mode);
    Sender s(&host, 3);
    QTRY_VERIFY_WITH_TIMEOUT(s.result != -1, 10000);
    QCOMPARE(int(s.result), result);
    QCOMPARE(host.served, 1);
    QCOMPARE(host.servedOn, QThread::currentThreadId());
    QCOMPARE(s.value, 30); // the host wrote the collector's object while it waited
}

void TstCollectHost::hostDestroyedWhileWaiting()
{
    auto *host = new Host;
    host->mode = Host::Keep;
    Sender a(host, 1);
    QTRY_VERIFY_WITH_TIMEOUT(host->served == 1, 10000);
    QCOMPARE(int(a.result), -1);
    delete host;
    QTRY_VERIFY_WITH_TIMEOUT(a.result != -1, 10000);
    QCOMPARE(int(a.result), 0);
}

void TstCollectHost::replyKeptBeyondHost()
{
    std::optional<TCollectReply> outside;
    {
        auto *host = new Host;
        host->mode = Host::Keep;
        host->outside = &outside;
        Sender a(host, 1);
        QTRY_VERIFY_WITH_TIMEOUT(host->served == 1, 10000);
        delete host;
        QTRY_VERIFY_WITH_TIMEOUT(a.result != -1, 10000);
        QCOMPARE(int(a.result), 0);
    }
    QVERIFY(outside->IsDone());
    outside->Done(); // too late, and harmless
}

void TstCollectHost::destroyedHostAnswersGone()
{
    // An event still queued when the host goes, and one sent after.
    auto *host = new Host;
    Sender queued(host, 2);
    // Deleted before the main thread runs its queue: whether the event was already posted
    // or not, it is answered "gone".
    delete host;
    QTRY_VERIFY_WITH_TIMEOUT(queued.result != -1, 10000);
    QCOMPARE(int(queued.result), 0);
    Sender late(host, 2);
    QTRY_VERIFY_WITH_TIMEOUT(late.result != -1, 10000);
    QCOMPARE(int(late.result), 0);
    QCOMPARE(late.value, 0);
    QCOMPARE(SendCollectEvent(nullptr, 1, nullptr), false);
}

void TstCollectHost::replyDoneOnce()
{
    Host host;
    host.mode = Host::Keep;
    Sender s(&host, 1);
    QTRY_VERIFY_WITH_TIMEOUT(host.served == 1, 10000);
    QVERIFY(!host.kept->IsDone());
    host.kept->Done();
    host.kept->Done();
    QVERIFY(host.kept->IsDone());
    QTRY_VERIFY_WITH_TIMEOUT(s.result != -1, 10000);
    QCOMPARE(int(s.result), 1);
    QVERIFY(TCollectReply().IsDone());
}

QTEST_GUILESS_MAIN(TstCollectHost)
#include "tst_collecthost.moc"
