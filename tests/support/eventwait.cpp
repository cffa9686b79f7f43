// Qt Test's waits, made to wait on the events they expect.
//
// QTest::qWait and QTest::qWaitFor (and through them every QTRY_ macro) turn the event loop
// once and then sleep 10 ms blind, over and over. A collection is hundreds of round trips
// between its collector thread and the main thread (a page to load, each shop to store), and
// each of them waited out such a sleep: a window test spent nine tenths of its time asleep
// while its collection stood still. Defined here, in every test program, both run the event
// loop for that time instead, so that the round trips go at the program's own pace and a
// wait ends as soon as what it waits for has happened. Off the main thread (or before an
// application exists) qSleep still only sleeps.
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace {

bool OnMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Turns the event loop for ms, woken by each event as it comes rather than by a clock.
void RunEventsFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

namespace QTest {

void qSleep(int ms)
{
    if (ms <= 0)
        return;
    if (OnMainThread())
        RunEventsFor(ms);
    else
        QThread::msleep(ulong(ms));
}

void qWait(int ms)
{
    if (!OnMainThread()) {
        QThread::msleep(ulong(qMax(ms, 0)));
        return;
    }
    // As Qt's own: what is already queued is served even for a wait of 0 ms, and objects
    // whose deletion was deferred are deleted.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (ms > 0) {
        RunEventsFor(ms);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace QTest
