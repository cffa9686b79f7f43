#pragma once
// Driving the real main window in tests: open it, start a keyword from the search box,
// wait for its collector to end; the state a test of the whole window keeps.
#include "browserprofile.h"
#include "fmkeys.h"
#include "fmtbmain.h"
#include "keysunit.h"
#include "testsupport.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

inline std::unique_ptr<Tfmtbmain> NewMainWindow()
{
    auto w = std::make_unique<Tfmtbmain>();
    QString error;
    if (!w->FormCreate(&error))
        qWarning("FormCreate: %s", qPrintable(error));
    w->show();
    return w;
}

// Types the keyword and presses the search button; returns its panel.
inline Tfmkeys *StartKeyword(Tfmtbmain &w, const QString &key)
{
    w.edtkeys->setText(key);
    QTest::mouseClick(w.btnsearch, Qt::LeftButton);
    return w.FindKeyFrameByName(key);
}

// True once the keyword's panel shows its collector has ended, false after timeoutMs.
inline bool WaitKeywordEnded(Tfmtbmain &w, const QString &key, int timeoutMs)
{
    Tfmkeys *f = w.FindKeyFrameByName(key);
    return f && QTest::qWaitFor([f] { return f->lblstat->text() == QStringLiteral("已结束"); },
                                timeoutMs);
}

// Records of a keyword as the database holds them; -1 for a keyword it does not know.
inline int StoredCount(Tfmtbmain &w, const QString &key)
{
    TKeyInfo *k = w.Keys()->GetKey(key);
    if (!k)
        return -1;
    int sum = 0;
    w.Keys()->LoadKeyList(k->ID, TListQuery::NewestFirst(), 1, sum);
    return sum;
}

// What a test of the whole window keeps, taken in beside QObject: the site simulator for
// the whole run and, for each test, a data folder and a recorder of the message boxes.
// Its test class calls these from initTestCase, init, cleanup and cleanupTestCase.
class WindowTestState
{
protected:
    // False, with the simulator's reason in m_sim.error(), when it does not start.
    bool StartSite()
    {
        if (!m_sim.start())
            return false;
        m_sim.applySettings();
        return true;
    }
    void OpenTest()
    {
        m_dir = std::make_unique<TempAppDir>();
        m_boxes = std::make_unique<MsgBoxRecorder>();
    }
    // Collectors let go by a closed window end on their own: false when one is still
    // running after 30 s; the next test starts clean either way.
    bool CloseTest()
    {
        const bool ended = QTest::qWaitFor([] { return Tfmtbmain::LiveCollectors() == 0; }, 30000);
        m_boxes.reset();
        m_dir.reset();
        return ended;
    }
    static void EndRun() { ReleaseBrowserProfile(); }

    SiteSim m_sim;
    std::unique_ptr<TempAppDir> m_dir;
    std::unique_ptr<MsgBoxRecorder> m_boxes;
};

// Runs a test of the whole window: one application for the browser and the windows, which
// stays up while the window sits in the tray.
template <class TestClass> int ExecWindowTest(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TestClass t;
    return QTest::qExec(&t, argc, argv);
}

// main() of a test of the whole window.
#define WINDOW_TEST_MAIN(TestClass)                                                                \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        return ExecWindowTest<TestClass>(argc, argv);                                              \
    }
