// The lines of the end-of-run notification, one per kind of end, and what a keyword or shop
// name from outside becomes in them; the runs that share one notification.
#include "desktopnotifier.h"
#include "schedulenotices.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

// Lets a whole TRunReport be a column value: addColumn and QFETCH pass it through Qt's meta-type
// system.
Q_DECLARE_METATYPE(TRunReport)

namespace {

// The counts are fixed so that the tables can spell out the expected lines as literals. A test
// that needs another wall, read flag or tid changes it on the returned report.
TRunReport Report(const QString &key, TSessionEnd why, bool complete, bool suspect, qint32 base)
{
    TRunReport r;
    r.tid = 1;
    r.keyword = key;
    r.why = why;
    r.read = true;
    r.complete = complete;
    r.suspect = suspect;
    r.run = 3;
    // With base 0 there is no earlier run to compare with, so ReportLine gives the 45 shops. With
    // base 2 it gives the added, gone and changed counts instead.
    r.base = base;
    r.shops = 45;
    r.added = 6;
    r.gone = 14;
    r.changed = 62;
    return r;
}

} // namespace

class TstScheduleNotices : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void reportLine_data();
    void reportLine();
    void noticeValue_data();
    void noticeValue();
    void endsCloseTogetherShareOneNotice();
};

void TstScheduleNotices::reportLine_data()
{
    QTest::addColumn<TRunReport>("report");
    QTest::addColumn<QString>("line");
    const QString k = u"连衣裙"_s;
    QTest::addRow("healthy") << Report(k, TSessionEnd::Results, true, false, 2)
                             << u"连衣裙：新增 6 · 消失 14 · 变化 62"_s;
    // For a completed run, suspect only puts a warning in front; the counts stay as in the healthy
    // row.
    QTest::addRow("suspect") << Report(k, TSessionEnd::Results, true, true, 2)
                             << u"可能不完整：连衣裙：新增 6 · 消失 14 · 变化 62"_s;
    QTest::addRow("first") << Report(k, TSessionEnd::Results, true, false, 0)
                           << u"连衣裙：首次完整采集，45家店铺"_s;
    TRunReport login = Report(k, TSessionEnd::Wall, false, false, 2);
    login.wall = TPageKind::Login;
    QTest::addRow("login wall") << login << u"连衣裙：停在登录页，未采完，下次定时再试"_s;
    // Copied from the login report, so the wall kind alone accounts for the different text.
    TRunReport verify = login;
    verify.wall = TPageKind::Verify;
    QTest::addRow("verification wall") << verify << u"连衣裙：停在验证页，未采完，下次定时再试"_s;
    // Suspect is set here and in the next row, yet no warning prefix is expected: the line already
    // says that the run broke off.
    QTest::addRow("stopped") << Report(k, TSessionEnd::Stopped, false, true, 2)
                             << u"连衣裙：已停止，未采完"_s;
    QTest::addRow("store failed") << Report(k, TSessionEnd::StoreFailed, false, true, 2)
                                  << u"连衣裙：数据库未能写入，已停止"_s;
    // The end is Results, as in the healthy row, but read = false takes precedence, and no counts
    // appear.
    TRunReport unread = Report(k, TSessionEnd::Results, false, false, 0);
    unread.read = false;
    QTest::addRow("not read back") << unread << u"连衣裙：采集结束，结果未能读取"_s;
}

void TstScheduleNotices::reportLine()
{
    QFETCH(TRunReport, report);
    QFETCH(QString, line);
    QCOMPARE(ReportLine(report), line);
}

void TstScheduleNotices::noticeValue_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("shown");
    QTest::addRow("plain") << u"连衣裙"_s << u"连衣裙"_s;
    // A line of its own would pass for another keyword's line.
    QTest::addRow("line ends") << u"甲\n乙：新增 99\r丙"_s << u"甲 乙：新增 99 丙"_s;
    // U+2028 and U+0085 also break lines in Unicode text, so each becomes one space like \n and
    // \r.
    QTest::addRow("separators") << u"甲\u2028乙\u0085丙"_s << u"甲 乙 丙"_s;
    // 40 characters are cut to 29 plus the ellipsis, 30 in all.
    QTest::addRow("long") << QString(40, u'长') << QString(29, u'长') + u'…';
}

void TstScheduleNotices::noticeValue()
{
    QFETCH(QString, value);
    QFETCH(QString, shown);
    QCOMPARE(NoticeValue(value), shown);
}

void TstScheduleNotices::endsCloseTogetherShareOneNotice()
{
    // Without a bus every notice is a balloon: one for the runs that end together.
    QList<std::pair<QString, QString>> balloons;
    // The connection named "none" was never opened, so the notifier falls back to the first
    // callback. That callback holds balloons by reference, so the list is declared before the
    // notifier and outlives it.
    TDesktopNotifier n(
        [&](const QString &t, const QString &x) {
            balloons.append({t, x});
        },
        [] { return QDBusConnection(u"none"_s); });
    TScheduleNotices notices(&n);
    QSignalSpy asked(&notices, &TScheduleNotices::ChangesRequested);
    TRunReport a = Report(u"甲"_s, TSessionEnd::Results, true, false, 2);
    TRunReport b = Report(u"乙"_s, TSessionEnd::Results, true, false, 0);
    b.tid = 2;
    TAlert alert;
    alert.tid = 2;
    alert.keyword = u"乙"_s;
    // The line end must become a space, or the count of three lines below would fail; the markup
    // is expected unchanged in a balloon.
    alert.shop = u"某<b>店</b>\n铺"_s;
    alert.rule = u"gone"_s;
    // Handed over before either run ends, yet its line is expected after both run lines.
    notices.Alerts({alert});
    notices.RunEnded(a);
    notices.RunEnded(b);
    QVERIFY(balloons.isEmpty()); // gathering
    QTRY_COMPARE_WITH_TIMEOUT(balloons.size(), 1, TScheduleNotices::GatherMs + 2000);
    QCOMPARE(balloons.first().first, u"定时采集结束：2个关键词"_s);
    const QStringList lines = balloons.first().second.split(u'\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), ReportLine(a));
    QCOMPARE(lines.at(1), ReportLine(b));
    QVERIFY2(lines.at(2).startsWith(u"提醒：【乙】某<b>店</b> 铺"_s), qPrintable(lines.at(2)));
    // Its click: the first keyword's two runs.
    n.BalloonClicked();
    QCOMPARE(asked.size(), 1);
    // The arguments are tid 1, base 2 and run 3, all from report a; b, with tid 2 and base 0,
    // ended second.
    QCOMPARE(asked.first().at(0).toInt(), 1);
    QCOMPARE(asked.first().at(1).toInt(), 2);
    QCOMPARE(asked.first().at(2).toInt(), 3);
}

QTEST_GUILESS_MAIN(TstScheduleNotices)
#include "tst_schedulenotices.moc"
