// The keyword panel on its own: what each control asks of the window, and the wall's button
// and status as the wall guard shows and clears them.
#include "fmkeys.h"
#include "global.h"
#include "tbinfo.h"
#include "testsupport.h"
#include "wallguard.h"

#include <QApplication>
#include <QCheckBox>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;

class TstFmkeys : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void controlAsksTheWindow_data();
    void controlAsksTheWindow();
    void stopLeavesOneHiddenWallButton();
    void guardShowsTheWallOnItsKeywordsPanel();
};

using PanelSignal = void (Tfmkeys::*)();

void TstFmkeys::controlAsksTheWindow_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("answer"); // the confirmation's answer, 0 when none is asked
    QTest::addColumn<int>("wanted"); // index into the signal list below, -1 for none
    QTest::addRow("start") << u"btnstart"_s << 0 << 0;
    QTest::addRow("stop") << u"btnstop"_s << 0 << 1;
    QTest::addRow("pause") << u"btnparse"_s << 0 << 2;
    QTest::addRow("resume") << u"btncontinue"_s << 0 << 3;
    QTest::addRow("delete") << u"btndel"_s << int(ID_OK) << 4;
    QTest::addRow("delete declined") << u"btndel"_s << int(ID_CANCEL) << -1;
    QTest::addRow("clear") << u"btnclear"_s << int(ID_OK) << 5;
    QTest::addRow("clear declined") << u"btnclear"_s << int(ID_CANCEL) << -1;
    QTest::addRow("export") << u"btnexport"_s << 0 << 6;
    QTest::addRow("wall") << u"btnwall"_s << 0 << 7;
}

void TstFmkeys::controlAsksTheWindow()
{
    QFETCH(QString, button);
    QFETCH(int, answer);
    QFETCH(int, wanted);
    const PanelSignal signals[] = {&Tfmkeys::StartRequested,  &Tfmkeys::StopRequested,
                                   &Tfmkeys::PauseRequested,  &Tfmkeys::ResumeRequested,
                                   &Tfmkeys::DeleteRequested, &Tfmkeys::ClearRequested,
                                   &Tfmkeys::ExportRequested, &Tfmkeys::WallPassRequested};
    MsgBoxRecorder boxes;
    if (answer)
        boxes.queueAnswer(answer);
    Tfmkeys f(nullptr);
    f.iSumCount = 7;
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (PanelSignal s : signals)
        spies.push_back(std::make_unique<QSignalSpy>(&f, s));
    auto *b = f.findChild<QToolButton *>(button);
    QVERIFY(b);
    b->click();
    for (int i = 0; i < int(spies.size()); ++i)
        QCOMPARE(spies[size_t(i)]->count(), i == wanted ? 1 : 0);
    QCOMPARE(boxes.boxes().size(), answer ? 1 : 0);
    // The count stays until the window says the database cleared it; pausing is the
    // panel's own state.
    QCOMPARE(f.iSumCount, 7);
    QCOMPARE(f.IsPaused(), wanted == 2);
}

void TstFmkeys::stopLeavesOneHiddenWallButton()
{
    Tfmkeys f(nullptr);
    f.show();
    f.ShowWallNeed(u"需要验证"_s);
    QVERIFY(f.btnwall->isVisible());
    // Every stop (and every natural end, which stops the panel too) keeps the one button.
    for (int i = 0; i < 3; ++i)
        f.btnstopClick();
    const auto walls = f.findChildren<QToolButton *>(u"btnwall"_s);
    QCOMPARE(walls.size(), 1);
    QVERIFY(!walls.first()->isVisible());
    QVERIFY(!f.ShowsWallNeed());
    // A wall met again shows that same button, and passing it hides it.
    f.ShowWallNeed(u"需要登录"_s);
    QVERIFY(walls.first()->isVisible());
    f.ClearWallNeed();
    QVERIFY(!walls.first()->isVisible());
}

void TstFmkeys::guardShowsTheWallOnItsKeywordsPanel()
{
    Tfmkeys waiting(nullptr), other(nullptr);
    waiting.KeyID = 3;
    other.KeyID = 4;
    TWallGuard guard(false);
    guard.ShowOnPanels([&] { return QList<TWallPanel *>{&other, &waiting}; });
    TPageInfo job;
    job.KeyID = 3;
    job.WallKind = TPageKind::Verify;
    guard.WallReached(job);
    QVERIFY(waiting.ShowsWallNeed());
    QCOMPARE(waiting.lblstat->text(), u"需要验证"_s);
    QVERIFY(!other.ShowsWallNeed());
    QVERIFY(guard.IsWaiting(3));
    // Without a collector the panel has nothing to pause: the guard leaves it as it is
    // (tst_walls pauses running collectors through it).
    QVERIFY(!waiting.CollectingUnpaused());
    QVERIFY(!waiting.IsPaused());
}

QTEST_MAIN(TstFmkeys)
#include "tst_fmkeys.moc"
