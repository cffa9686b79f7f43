// The text of qarvelo-cli's live progress line: what it shows and that it fits the terminal.
#include "cliprogress.h"

#include <QTest>

using namespace Qt::StringLiterals;
using Cli::TCollectWait;
using Cli::TProgressState;

// Checks the progress line as a pure function of state, elapsed time and terminal width. Qt Test
// calls text() once for each row text_data() adds, so no clock, terminal or collection run is
// involved.
class TstCliProgress : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void text_data();
    void text();
};

// Column names and types here must match the QFETCH calls in text().
void TstCliProgress::text_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("pages");
    // Holds a TCollectWait as an int; text() casts it back.
    QTest::addColumn<int>("wait");
    QTest::addColumn<qint64>("elapsedMs");
    // Width in terminal cells: in the narrow row the expected text takes 4 + 15 = 19 of 20.
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("expected");

    // With no pages read yet, no rate is shown.
    QTest::addRow("before the first page")
        << u"女装"_s << 0 << int(TCollectWait::PageLoad) << qint64(400) << 120
        << u"女装: page 3, 7 new, 2 known, 0:00, waiting for the page to load"_s;
    // 6 pages in 120000 ms (2 minutes) give 3.0; the page number 3 plays no part.
    QTest::addRow("rate after pages")
        << u"女装"_s << 6 << int(TCollectWait::Pace) << qint64(120000) << 120
        << u"女装: page 3, 7 new, 2 known, 3.0 pages/min, 2:00, pausing between pages"_s;
    // 3725 s is 1:02:05, and 100 pages over about 62.1 minutes round to 1.6.
    QTest::addRow("hours")
        << u"demo shop"_s << 100 << int(TCollectWait::RatePage) << qint64(3725000) << 120
        << u"demo shop: page 3, 7 new, 2 known, 1.6 pages/min, 1:02:05, reading rating pages"_s;
    QTest::addRow("wall")
        << u"k"_s << 1 << int(TCollectWait::Wall) << qint64(60000) << 120
        << u"k: page 3, 7 new, 2 known, 1.0 pages/min, 1:00, waiting at a site wall"_s;
    // Wide characters take two cells: a long keyword is cut so that the figures stay.
    QTest::addRow("long keyword") << u"春季新款女装连衣裙长袖修身显瘦气质"_s << 0
                                  << int(TCollectWait::Nothing) << qint64(0) << 60
                                  << u"春季新款女装连衣...: page 3, 7 new, 2 known, 0:00"_s;
    // "%2" is a QString::arg marker, so the keyword must come through unsubstituted.
    QTest::addRow("keyword with a place marker")
        << u"50%2 off"_s << 0 << int(TCollectWait::Nothing) << qint64(0) << 120
        << u"50%2 off: page 3, 7 new, 2 known, 0:00"_s;
    // The end is cut rather than the line wrapped; the last column stays free.
    QTest::addRow("narrow") << u"女装"_s << 0 << int(TCollectWait::PageLoad) << qint64(0) << 20
                            << u"女装: page 3, 7 new"_s;
}

void TstCliProgress::text()
{
    QFETCH(QString, key);
    QFETCH(int, pages);
    QFETCH(int, wait);
    QFETCH(qint64, elapsedMs);
    QFETCH(int, columns);
    QFETCH(QString, expected);
    // Page, added and known are the same for every row, so each expected text starts from 3, 7 and
    // 2.
    TProgressState s;
    s.key = key;
    s.page = 3;
    s.pages = pages;
    s.added = 7;
    s.known = 2;
    s.wait = TCollectWait(wait);
    QCOMPARE(Cli::ProgressText(s, elapsedMs, columns), expected);
}

QTEST_GUILESS_MAIN(TstCliProgress)
#include "tst_cliprogress.moc"
