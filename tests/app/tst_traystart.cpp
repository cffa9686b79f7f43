// Starting to the tray: the XDG autostart entry written and removed in a config folder of
// the test's own, and where a --tray start leaves the window with and without a tray.
#include "traystart.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

using namespace Qt::StringLiterals;

// Checks the autostart entry from both ends: what TrayStart writes is decoded again by the test's
// own small parser, and the menu action is triggered to see the entry disappear and return. Qt
// Test calls init() before every data row, so each one begins with an empty config folder and no
// entry. The start() rows need no entry; they look only at the returned reason and the window's
// state.
class TstTrayStart : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void entryWrittenAndRemoved_data();
    void entryWrittenAndRemoved();
    void menuTogglesTheEntry();
    void start_data();
    void start();

private:
    // Replacing the pointer destroys the previous QTemporaryDir, which deletes its folder along
    // with any entry left there.
    std::unique_ptr<QTemporaryDir> m_config;
};

void TstTrayStart::init()
{
    m_config = std::make_unique<QTemporaryDir>();
    QVERIFY(m_config->isValid());
    // Points at a subfolder not created here, so the first Set(true) has to work without an
    // existing autostart folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config->path() + u"/config"_s));
}

void TstTrayStart::entryWrittenAndRemoved_data()
{
    QTest::addColumn<QString>("program");
    QTest::addRow("installed") << u"/usr/lib/qarvelo/qarvelo"_s;
    // A portable copy's folder may hold what the entry's quoting must escape.
    QTest::addRow("space, quote, dollar, backslash")
        << u"/home/li/下载/my \"copy\" $HOME\\x/qarvelo"_s;
}

void TstTrayStart::entryWrittenAndRemoved()
{
    QFETCH(QString, program);
    const QString path = m_config->path() + u"/config/autostart/invalid.qarvelo.Qarvelo.desktop"_s;
    QCOMPARE(TrayStart::EntryPath(), path);
    QVERIFY(!TrayStart::Enabled());
    QString why;
    QVERIFY2(TrayStart::Set(true, program, &why), qPrintable(why));
    QVERIFY(TrayStart::Enabled());

    // Read back as a desktop reads it: the value unescaped once, then the quoted argument.
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QString exec;
    for (const QString &line : QString::fromUtf8(f.readAll()).split(u'\n'))
        if (line.startsWith(u"Exec="_s))
            exec = line.mid(5);
    // First decoding layer: a backslash yields the character after it. For a dollar sign in the
    // path, \\$ in the file becomes \$ here and $ in the loop below; a real backslash takes four
    // in the file.
    QString value;
    for (int i = 0; i < exec.size(); ++i)
        value += exec[i] == u'\\' && i + 1 < exec.size() ? exec[++i] : exec[i];
    QVERIFY2(value.startsWith(u'"') && value.endsWith(u"\" --tray"_s), qPrintable(value));
    QString arg;
    // Nine characters go: the opening quote, and the eight of the closing quote, space and --tray.
    const QString inner = value.mid(1, value.size() - 9);
    for (int i = 0; i < inner.size(); ++i) {
        if (inner[i] == u'\\') {
            QVERIFY(i + 1 < inner.size() && QStringView(u"\"`$\\").contains(inner[i + 1]));
            arg += inner[++i];
        } else {
            // A bare quote, backtick or dollar inside the quotes fails, as each must arrive
            // escaped; a backslash was handled by the branch above.
            QVERIFY2(!QStringView(u"\"`$").contains(inner[i]), qPrintable(inner));
            arg += inner[i];
        }
    }
    QCOMPARE(arg, program);

    QVERIFY2(TrayStart::Set(false, program, &why), qPrintable(why));
    QVERIFY(!QFile::exists(path));
    QVERIFY(!TrayStart::Enabled());
    QVERIFY2(TrayStart::Set(false, program, &why), "removing what is not there is no error");
}

void TstTrayStart::menuTogglesTheEntry()
{
    QString why;
    // Written before the menu is built, so that the action has an existing entry to show as
    // checked.
    QVERIFY2(TrayStart::Set(true, u"/usr/lib/qarvelo/qarvelo"_s, &why), qPrintable(why));
    QMenu menu;
    QAction *quit = menu.addAction(u"退出"_s);
    TrayStart::AddMenuAction(&menu, quit, u"提示"_s);
    auto *a = menu.findChild<QAction *>(u"autostart"_s);
    QVERIFY(a && a->isCheckable());
    QCOMPARE(menu.actions().indexOf(a), menu.actions().indexOf(quit) - 1);
    QVERIFY(a->isChecked()); // the entry that is there
    a->trigger();
    QVERIFY(!TrayStart::Enabled());
    a->trigger();
    QVERIFY(TrayStart::Enabled());
    QFile f(TrayStart::EntryPath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The second trigger wrote the running program's path, not the one passed to Set() above.
    QVERIFY(f.readAll().contains(QFile::encodeName(QCoreApplication::applicationFilePath())));
}

void TstTrayStart::start_data()
{
    QTest::addColumn<bool>("tray");
    QTest::addRow("tray") << true;
    QTest::addRow("no tray") << false;
}

void TstTrayStart::start()
{
    QFETCH(bool, tray);
    QWidget window;
    const QString why = TrayStart::Start(&window, tray);
    if (tray) {
        QVERIFY(why.isEmpty());
        QVERIFY(!window.isVisible());
    } else {
        QVERIFY2(why.contains(u"no system tray"_s), qPrintable(why));
        QVERIFY(window.isVisible());
        // Qt counts a minimized window as visible, so both checks hold together.
        QVERIFY(window.isMinimized());
    }
}

QTEST_MAIN(TstTrayStart)
#include "tst_traystart.moc"
