// Where the program writes: the program folder when it is writable, else the user's own
// data folder.
#include "datapath.h"
#include "global.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

class TestDataPath : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void dataFolder_data();
    void dataFolder();
};

void TestDataPath::dataFolder_data()
{
    QTest::addColumn<QString>("programFolder"); // "writable", "read-only" or "missing"
    QTest::addColumn<bool>("installed");
    QTest::addRow("portable copy") << u"writable"_s << false;
    QTest::addRow("installed copy") << u"read-only"_s << true;
    // Root may write to any folder; a missing one cannot be written by anyone.
    QTest::addRow("program folder missing") << u"missing"_s << true;
}

void TestDataPath::dataFolder()
{
    QFETCH(QString, programFolder);
    QFETCH(bool, installed);
    if (programFolder == u"read-only"_s && geteuid() == 0)
        QSKIP("root writes to read-only folders; the package test runs this as another user");

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString program = tmp.path() + u"/program"_s;
    if (programFolder != u"missing"_s)
        QVERIFY(QDir().mkpath(program));
    if (programFolder == u"read-only"_s)
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
    const QString xdg = tmp.path() + u"/xdg-data"_s;
    qputenv("QARVELO_APP_DIR", QFile::encodeName(program));
    qputenv("XDG_DATA_HOME", QFile::encodeName(xdg));
    const auto restore = qScopeGuard([&] {
        qunsetenv("QARVELO_APP_DIR");
        qunsetenv("XDG_DATA_HOME");
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });

    QCOMPARE(IsInstalledCopy(), installed);
    const QString user = xdg + u"/Qarvelo/"_s;
    QCOMPARE(GetDataPath(), installed ? user : program + u"/"_s);
    if (!installed) {
        QVERIFY(!QFileInfo::exists(user)); // a portable copy leaves the user's folder alone
        return;
    }
    // Created for the user alone, and used as it is on the next call.
    const QFileInfo folder(user);
    QVERIFY(folder.isDir());
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(folder.permissions() & others, QFile::Permissions());
    QFile probe(user + u"probe"_s);
    QVERIFY(probe.open(QIODevice::WriteOnly));
    QCOMPARE(GetDataPath(), user);
}

QTEST_GUILESS_MAIN(TestDataPath)
#include "tst_datapath.moc"
