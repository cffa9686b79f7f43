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
        Refuse,
        Keep
    };
    Mode mode = AtOnce;
    std::optional<TCollectReply> kept;
    std::optional<TCollectReply> *outside = nullptr; // a reply kept beyond the host's life
    int served = 0;
    Qt::HANDLE servedOn = nullptr;

    void CollectEvent(const TCollectEvent &event, const TCollectReply &reply) override
    {
        ++served;
        servedOn = QThread::currentThreadId();
        std::get<TShopKnownEvent>(event).lookup->known = true;
        switch (mode) {
        case AtOnce:
            reply.Done();
            break;
        case Later:
            QTimer::singleShot(10, this, [reply] { reply.Done(); });
            break;
        case Drop:
            break;
        case Refuse:
            reply.Refuse();
            reply.Done(); // too late: the first answer counts
            break;
        case Keep:
            kept = reply;
            if (outside)
                *outside = reply;
            break;
        }
    }
};

// One collector-side call on a thread of its own; result: the TCollectAnswer, -1 while it waits.
struct Sender
{
    std::atomic<int> result{-1};
    TShopLookup lookup;
    std::thread thread;

    explicit Sender(TCallHandle host)
        : thread([this, host] {
              result = int(AskCollectHost(host, TShopKnownEvent{&lookup}));
          })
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
    QTest::addRow("at once") << int(Host::AtOnce) << int(TCollectAnswer::Served);
    QTest::addRow("later") << int(Host::Later) << int(TCollectAnswer::Served);
    QTest::addRow("reply dropped") << int(Host::Drop) << int(TCollectAnswer::Gone);
    QTest::addRow("refused") << int(Host::Refuse) << int(TCollectAnswer::Refused);
}

void TstCollectHost::answers()
{
    QFETCH(int, mode);
    QFETCH(int, result);
    Host host;
    host.mode = Host::Mode(mode);
    Sender s(host.Handle());
    QTRY_VERIFY_WITH_TIMEOUT(s.result != -1, 10000);
    QCOMPARE(int(s.result), result);
    QCOMPARE(host.served, 1);
    QCOMPARE(host.servedOn, QThread::currentThreadId());
    QVERIFY(s.lookup.known); // the host wrote the collector's object while it waited
}

void TstCollectHost::hostDestroyedWhileWaiting()
{
    auto *host = new Host;
    host->mode = Host::Keep;
    Sender a(host->Handle());
    QTRY_VERIFY_WITH_TIMEOUT(host->served == 1, 10000);
    QCOMPARE(int(a.result), -1);
    delete host;
    QTRY_VERIFY_WITH_TIMEOUT(a.result != -1, 10000);
    QCOMPARE(int(a.result), int(TCollectAnswer::Gone));
}

void TstCollectHost::replyKeptBeyondHost()
{
    std::optional<TCollectReply> outside;
    {
        auto *host = new Host;
        host->mode = Host::Keep;
        host->outside = &outside;
        Sender a(host->Handle());
        QTRY_VERIFY_WITH_TIMEOUT(host->served == 1, 10000);
        delete host;
        QTRY_VERIFY_WITH_TIMEOUT(a.result != -1, 10000);
        QCOMPARE(int(a.result), int(TCollectAnswer::Gone));
    }
    QVERIFY(outside->IsDone());
    outside->Done(); // too late, and harmless
}

void TstCollectHost::destroyedHostAnswersGone()
{
    // An event still queued when the host goes, and one sent after.
    auto *host = new Host;
    const TCallHandle handle = host->Handle();
    Sender queued(handle);
    // Deleted before the main thread runs its queue: whether the event was already posted
    // or not, it is answered "gone".
    delete host;
    QTRY_VERIFY_WITH_TIMEOUT(queued.result != -1, 10000);
    QCOMPARE(int(queued.result), int(TCollectAnswer::Gone));
    Sender late(handle);
    QTRY_VERIFY_WITH_TIMEOUT(late.result != -1, 10000);
    QCOMPARE(int(late.result), int(TCollectAnswer::Gone));
    QVERIFY(!late.lookup.known);
    TShopLookup none;
    QCOMPARE(AskCollectHost(nullptr, TShopKnownEvent{&none}), TCollectAnswer::Gone);
}

void TstCollectHost::replyDoneOnce()
{
    Host host;
    host.mode = Host::Keep;
    Sender s(host.Handle());
    QTRY_VERIFY_WITH_TIMEOUT(host.served == 1, 10000);
    QVERIFY(!host.kept->IsDone());
    host.kept->Done();
    host.kept->Done();
    QVERIFY(host.kept->IsDone());
    QTRY_VERIFY_WITH_TIMEOUT(s.result != -1, 10000);
    QCOMPARE(int(s.result), int(TCollectAnswer::Served));
    QVERIFY(TCollectReply().IsDone());
}

QTEST_GUILESS_MAIN(TstCollectHost)
#include "tst_collecthost.moc"
