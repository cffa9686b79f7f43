// The keyword panel on its own: what each control asks of the window, the wall's button
// and status as the wall guard shows and clears them, its questions, its look and its keys.
#include "fmkeys.h"
#include "global.h"
#include "msgbox.h"
#include "tbinfo.h"
#include "testsupport.h"
#include "wallguard.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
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
    void pausedReadsSoAndResumeSaysSo();
    void confirmationsNameTheKeywordAndDefaultToCancel_data();
    void confirmationsNameTheKeywordAndDefaultToCancel();
    void longKeywordIsCutWithItsTooltip();
    void keyboardSelectsAndMoves();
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
    QTest::addRow("refresh") << u"btnrefresh"_s << 0 << 8;
}

void TstFmkeys::controlAsksTheWindow()
{
    QFETCH(QString, button);
    QFETCH(int, answer);
    QFETCH(int, wanted);
    const PanelSignal signals[] = {
        &Tfmkeys::StartRequested,  &Tfmkeys::StopRequested,     &Tfmkeys::PauseRequested,
        &Tfmkeys::ResumeRequested, &Tfmkeys::DeleteRequested,   &Tfmkeys::ClearRequested,
        &Tfmkeys::ExportRequested, &Tfmkeys::WallPassRequested, &Tfmkeys::RefreshRequested};
    MsgBoxRecorder boxes;
    if (answer)
        boxes.queueAnswer(answer);
    Tfmkeys f(nullptr);
    f.SetCount(7);
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (PanelSignal s : signals)
        spies.push_back(std::make_unique<QSignalSpy>(&f, s));
    auto *b = f.findChild<QToolButton *>(button);
    QVERIFY(b);
    b->click();
    for (int i = 0; i < int(spies.size()); ++i)
        QCOMPARE(spies[size_t(i)]->count(), i == wanted ? 1 : 0);
    QCOMPARE(boxes.boxes().size(), answer ? 1 : 0);
    // The count stays until the window says the database cleared it; without a session
    // the panel only shows the pause, it is not paused.
    QCOMPARE(f.lblcount->text(), u"已采集7条记录"_s);
    QCOMPARE(f.btncontinue->isVisibleTo(&f), wanted == 2);
    QVERIFY(!f.IsPaused());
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

void TstFmkeys::pausedReadsSoAndResumeSaysSo()
{
    Tfmkeys f(nullptr);
    f.show();
    f.ShowRunning(u"搜索中..."_s); // as the window shows a run, however it was started
    QVERIFY(f.btnstop->isVisible());
    QVERIFY(f.btnparse->isVisible());
    QVERIFY(!f.btnstart->isVisible());
    QCOMPARE(f.btnparse->toolTip(), u"暂停采集"_s);
    QCOMPARE(f.btncontinue->toolTip(), u"继续采集"_s);
    f.btnparse->click();
    QCOMPARE(f.lblstat->text(), u"已暂停"_s);
    QVERIFY(f.btncontinue->isVisible());
    f.btncontinue->click();
    QCOMPARE(f.lblstat->text(), u"搜索中..."_s);
    QVERIFY(f.btnparse->isVisible());
    // Paused at a wall, the wall's need stays what the status says.
    f.ShowWallNeed(u"需要验证"_s);
    f.btnparse->click();
    QCOMPARE(f.lblstat->text(), u"需要验证"_s);
}

void TstFmkeys::confirmationsNameTheKeywordAndDefaultToCancel_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("question");
    QTest::addRow("delete") << u"btndel"_s
                            << u"确定要删除此关键词“连衣裙”吗，同时将删除所有已获取的记录！"_s;
    QTest::addRow("clear") << u"btnclear"_s << u"确定清空“连衣裙”所有已获取的记录吗？"_s;
}

void TstFmkeys::confirmationsNameTheKeywordAndDefaultToCancel()
{
    QFETCH(QString, button);
    QFETCH(QString, question);
    // The real box, as the program shows it: Enter on it must keep the records.
    UseMessageBoxes();
    const auto unhook = qScopeGuard([] { SetMsgBoxShower({}); });
    Tfmkeys f(nullptr);
    f.lblkeys->setText(u"连衣裙"_s);
    QSignalSpy deleted(&f, &Tfmkeys::DeleteRequested);
    QSignalSpy cleared(&f, &Tfmkeys::ClearRequested);
    QString shown;
    bool cancelIsDefault = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (!box || !box->isVisible())
                continue;
            poll.stop();
            shown = box->text();
            cancelIsDefault = static_cast<QAbstractButton *>(box->defaultButton()) ==
                              box->button(QMessageBox::Cancel);
            QTest::keyClick(box, Qt::Key_Return);
        }
    });
    poll.start(10);
    f.findChild<QToolButton *>(button)->click(); // returns once the box is answered
    QCOMPARE(shown, question);
    QVERIFY(cancelIsDefault);
    QCOMPARE(deleted.size() + cleared.size(), 0);
}

void TstFmkeys::longKeywordIsCutWithItsTooltip()
{
    const QString key = u"一个很长很长很长很长很长很长很长很长很长很长很长很长的关键词"_s;
    Tfmkeys f(nullptr);
    f.lblkeys->setText(key);
    f.resize(194, 70);
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    QCOMPARE(f.KeyName(), key);
    QVERIFY(f.lblkeys->geometry().right() < f.btnparse->geometry().left());
    f.lblkeys->repaint();
    QCOMPARE(f.lblkeys->toolTip(), key);
    // A short one needs none.
    f.lblkeys->setText(u"裙"_s);
    f.lblkeys->repaint();
    QCOMPARE(f.lblkeys->toolTip(), QString());
}

void TstFmkeys::keyboardSelectsAndMoves()
{
    Tfmkeys f(nullptr);
    QVERIFY(f.focusPolicy() & Qt::TabFocus);
    QSignalSpy selected(&f, &Tfmkeys::Selected);
    QSignalSpy moved(&f, &Tfmkeys::MoveRequested);
    QTest::keyClick(&f, Qt::Key_Return);
    QTest::keyClick(&f, Qt::Key_Space);
    QCOMPARE(selected.size(), 2);
    QTest::keyClick(&f, Qt::Key_Down);
    QTest::keyClick(&f, Qt::Key_Up);
    QCOMPARE(moved.size(), 2);
    QCOMPARE(moved.at(0).at(0).toInt(), 1);
    QCOMPARE(moved.at(1).at(0).toInt(), -1);
    // The selected panel stands out from the others.
    const QColor plain = f.palette().color(QPalette::Window);
    f.SetSelected(true);
    QVERIFY(f.palette().color(QPalette::Window) != plain);
    f.SetSelected(false);
    QCOMPARE(f.palette().color(QPalette::Window), plain);
}

QTEST_MAIN(TstFmkeys)
#include "tst_fmkeys.moc"
