// Single instance over a local socket: hand-over, another program's answer, a stale socket.
#include "singleinstance.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace Qt::StringLiterals;

namespace {

// A second start runs its blocking claim on its own thread, so that the running
// instance in this thread can answer.
TSingleInstance::Result ClaimElsewhere(const QString &programPath)
{
    // Stays -1 until Claim() returns in the thread; the load after wait() then reads the finished
    // value.
    std::atomic<int> result{-1};
    // The lambda holds references to this function's locals, so the function must not return while
    // the thread runs. The second instance is built, used and destroyed on that one thread.
    QThread *t = QThread::create([&] {
        TSingleInstance second(programPath);
        result = second.Claim();
    });
    t->start();
    // Keep serving the running instance here while the second start waits for it.
    QDeadlineTimer bound(20000);
    while (!t->isFinished() && !bound.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Returning here would leave the thread writing to a dead local, so the whole test program is
    // aborted instead.
    if (!t->wait(1000))
        qFatal("second start did not finish");
    delete t;
    return TSingleInstance::Result(result.load());
}

} // namespace

class TstSingleInstance : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void secondStartHandsOver_data();
    void secondStartHandsOver();
    void staleSocketOfAKilledInstanceIsCleared();
    void nameDependsOnTheProgramFolder();
};

void TstSingleInstance::secondStartHandsOver_data()
{
    QTest::addColumn<QString>("secondPath");
    QTest::addColumn<int>("expected");
    // How many ShowRequested signals the running instance must emit; 0 also selects the branch
    // that checks for silence.
    QTest::addColumn<int>("shows");
    QTest::addRow("same program") << u"/opt/q/qarvelo"_s << int(TSingleInstance::HandedOver) << 1;
    QTest::addRow("another program under the name")
        << u"/opt/q/other"_s << int(TSingleInstance::OtherProgram) << 0;
}

void TstSingleInstance::secondStartHandsOver()
{
    QFETCH(QString, secondPath);
    QFETCH(int, expected);
    QFETCH(int, shows);
    TempAppDir dir;
    // Built after TempAppDir, because the instance name changes with that folder. InstanceName()
    // takes no path, so both starts meet at one name even when their program paths differ, as in
    // the second row.
    TSingleInstance first(u"/opt/q/qarvelo"_s);
    QCOMPARE(first.Claim(), TSingleInstance::Running);
    QSignalSpy show(&first, &TSingleInstance::ShowRequested);
    QCOMPARE(int(ClaimElsewhere(secondPath)), expected);
    // The signal may be delivered only after the second start has its answer, so this waits up to
    // 5 s for the count.
    if (shows)
        QTRY_COMPARE_WITH_TIMEOUT(show.size(), shows, 5000);
    else {
        // One more pass over pending events gives a late signal the chance to show up before zero
        // is checked.
        QCoreApplication::processEvents();
        QCOMPARE(show.size(), 0);
    }
}

void TstSingleInstance::staleSocketOfAKilledInstanceIsCleared()
{
    TempAppDir dir;
    const QString name = TSingleInstance::InstanceName();
    // What a killed instance leaves behind: a bound socket file nobody listens on.
    const QString file = QDir::tempPath() + u"/"_s + name;
    // The script binds without listening and exits without unlinking, so the socket file outlives
    // its process.
    QProcess py;
    py.start(u"python3"_s,
             {u"-c"_s, u"import socket,sys; s=socket.socket(socket.AF_UNIX); s.bind(sys.argv[1])"_s,
              file});
    QVERIFY(py.waitForFinished(10000));
    QVERIFY(QFile::exists(file));
    {
        // Confirms the precondition: the file exists, yet a connection to it fails.
        QLocalSocket probe;
        probe.connectToServer(name);
        QVERIFY(!probe.waitForConnected(2000));
    }
    TSingleInstance next(u"/opt/q/qarvelo"_s);
    QCOMPARE(next.Claim(), TSingleInstance::Running);
    // Running alone would not prove that the new instance can be reached; a completed hand-over
    // does.
    QCOMPARE(int(ClaimElsewhere(u"/opt/q/qarvelo"_s)), int(TSingleInstance::HandedOver));
}

void TstSingleInstance::nameDependsOnTheProgramFolder()
{
    QString a, b;
    {
        TempAppDir d1;
        a = TSingleInstance::InstanceName();
    }
    {
        TempAppDir d2;
        b = TSingleInstance::InstanceName();
    }
    QVERIFY(a.startsWith(u"myOneTb-"_s));
    QVERIFY(a != b);
}

QTEST_GUILESS_MAIN(TstSingleInstance)
#include "tst_singleinstance.moc"
