// Values from the site that are markup, through the whole window under Xvfb: one shop whose
// every text field, and the keyword, hold the value. The list with a tooltip on every
// column, the keyword's panel, 概况 with a bar's tooltip, 历史, 变化, 关注 with the shop's
// places across keywords, the clear and delete questions in real message boxes and the
// tray's message. After each step nothing may be
// drawn as markup: every label Qt reads as rich text, every tooltip a view would show, every
// text of a chart is walked, whatever widget it belongs to. Images name a FIFO and a
// character device: after each step nobody has the FIFO open (a write end opened without
// blocking fails with ENXIO); a Qt that reads it blocks, and the test fails on its time-out.
#include "charttext.h"
#include "fmkeys.h"
#include "fmtbmain.h"
#include "followpane.h"
#include "followstore.h"
#include "hostilefixture.h"
#include "keychangespane.h"
#include "keyoverviewpane.h"
#include "lockfaults.h"
#include "mainwindowtest.h"
#include "msgbox.h"
#include "recordpagemodel.h"
#include "resultlist.h"
#include "shophistory.h"
#include "testsupport.h"
#include "traykeeper.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>
#include <QTreeWidget>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The value's own tags ("<img", "<h1", ...): where one is in a text Qt reads as rich text,
// the value is drawn as markup.
QStringList TagsOf(const QString &value)
{
    QStringList tags;
    static const QRegularExpression tag(u"<[a-zA-Z][a-zA-Z0-9]*"_s);
    for (auto it = tag.globalMatch(value); it.hasNext();)
        tags << it.next().captured(0);
    return tags;
}

bool HoldsTag(const QString &text, const QStringList &tags)
{
    for (const QString &t : tags)
        if (text.contains(t, Qt::CaseInsensitive))
            return true;
    return false;
}

QString Name(const QObject *o)
{
    return u"%1 \"%2\""_s.arg(QLatin1StringView(o->metaObject()->className()), o->objectName());
}

// Every place among the live widgets where the value would be drawn as markup.
QStringList MarkupDrawn(const QStringList &tags)
{
    QStringList found;
    const auto richTip = [&](const QString &tip) {
        return Qt::mightBeRichText(tip) && HoldsTag(tip, tags);
    };
    for (QWidget *w : QApplication::allWidgets()) {
        if (richTip(w->toolTip()))
            found << Name(w) + u": tooltip"_s;
        if (auto *l = qobject_cast<QLabel *>(w)) {
            const Qt::TextFormat f = l->textFormat();
            const bool rich =
                f == Qt::RichText || (f == Qt::AutoText && Qt::mightBeRichText(l->text()));
            if (rich && HoldsTag(l->text(), tags))
                found << Name(w) + u": label"_s;
        }
        // A header shares its view's model but shows no cell tooltips.
        if (auto *v = qobject_cast<QAbstractItemView *>(w);
            v && v->model() && !qobject_cast<QHeaderView *>(w)) {
            const QAbstractItemModel *m = v->model();
            for (int r = 0; r < qMin(m->rowCount(), 60); ++r)
                for (int c = 0; c < m->columnCount(); ++c)
                    if (richTip(m->index(r, c).data(Qt::ToolTipRole).toString()))
                        found << Name(w) + u": cell tooltip %1,%2"_s.arg(r).arg(c);
        }
        if (auto *g = qobject_cast<QGraphicsView *>(w); g && g->scene())
            for (QGraphicsItem *item : g->scene()->items())
                if (auto *t = qgraphicsitem_cast<QGraphicsTextItem *>(item);
                    t && DocumentHasMarkup(t->document()))
                    found << Name(w) + u": chart text \"%1\""_s.arg(t->toPlainText().left(40));
    }
    return found;
}

// A tooltip event at every column of the view's row.
void HoverRow(QAbstractItemView *view, int row, const std::function<void(int)> &afterEach)
{
    for (int c = 0; c < view->model()->columnCount(); ++c) {
        const QModelIndex i = view->model()->index(row, c);
        view->scrollTo(i);
        const QPoint at = view->visualRect(i).center();
        QHelpEvent e(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view->viewport(), &e);
        afterEach(c);
        QToolTip::hideText();
    }
}

} // namespace

class TstHostileText : public QObject, private WindowTestState
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void valuesStayText_data();
    void valuesStayText();

private:
    // Fails the test when the value was drawn as markup or the FIFO was opened, after step.
    bool Check(const QString &step);

    QTemporaryDir m_files;
    QString m_fifo, m_device;
    QStringList m_tags;
    QStringList m_failures;
};

void TstHostileText::initTestCase()
{
    QVERIFY2(StartSite(), qPrintable(m_sim.error()));
    QVERIFY(m_files.isValid());
    m_fifo = m_files.filePath(u"fifo"_s);
    QVERIFY2(::mkfifo(QFile::encodeName(m_fifo).constData(), 0600) == 0, std::strerror(errno));
    // A device reading zeros for ever, made here: never the system's own /dev.
    m_device = m_files.filePath(u"zero"_s);
    if (::mknod(QFile::encodeName(m_device).constData(), S_IFCHR | 0600, makedev(1, 5)) != 0)
        qWarning("no character device (%s): that row names a missing file", std::strerror(errno));
}

void TstHostileText::init()
{
    OpenTest();
    QVERIFY(m_dir->isValid());
    m_failures.clear();
}

void TstHostileText::cleanup()
{
    QToolTip::hideText();
    QVERIFY(CloseTest());
}

void TstHostileText::cleanupTestCase()
{
    EndRun();
}

bool TstHostileText::Check(const QString &step)
{
    // Charts and labels lay out on posted events: their texts are set then.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    if (const QString reader = PipeReaderFound(m_fifo); !reader.isEmpty())
        m_failures << step + u": FIFO: "_s + reader;
    for (const QString &f : MarkupDrawn(m_tags))
        m_failures << step + u": "_s + f;
    return m_failures.isEmpty();
}

void TstHostileText::valuesStayText_data()
{
    QTest::addColumn<QString>("value");
    QTest::addRow("image from a FIFO") << u"<img src=\"%1\">"_s.arg(m_fifo);
    QTest::addRow("image from a FIFO by URL") << u"<img src=\"file://%1\">店"_s.arg(m_fifo);
    QTest::addRow("image from a character device") << u"<img src=\"%1\">"_s.arg(m_device);
    QTest::addRow("link") << u"<a href=\"http://127.0.0.1:9/x\">链接</a>"_s;
    QTest::addRow("heading") << u"<h1>标题</h1>"_s;
    QTest::addRow("font") << u"<font color=\"red\" size=\"7\">大字</font>"_s;
    QTest::addRow("right-to-left override") << u"\u202e<h1>abc</h1>店铺"_s;
    QTest::addRow("zero-width") << u"\u200b<b>零</b>\u200d宽"_s;
    QTest::addRow("5000 characters") << u"<b>"_s + QString(5000, u'长') + u"</b>"_s;
}

void TstHostileText::valuesStayText()
{
    QFETCH(QString, value);
    m_tags = TagsOf(value);
    const qint32 id = SeedHostileKeyword(value, value);
    QVERIFY(id > 0);
    auto w = NewMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QVERIFY2(Check(u"window"_s), qPrintable(m_failures.join(u'\n')));

    // The keyword's panel, its name cut and whole in its tooltip.
    const auto panels = w->findChildren<Tfmkeys *>();
    QCOMPARE(panels.size(), 1);
    Tfmkeys *panel = panels.first();
    QCOMPARE(panel->lblkeys->text(), value);
    QTest::mouseClick(panel->lblkeys, Qt::LeftButton);
    {
        QHelpEvent e(QEvent::ToolTip, QPoint(5, 5), panel->lblkeys->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(panel->lblkeys, &e);
    }
    QVERIFY2(Check(u"panel"_s), qPrintable(m_failures.join(u'\n')));
    QToolTip::hideText();

    // The list: the two shops, and a tooltip on each column of one.
    TResultList *list = w->ResultList();
    QTRY_COMPARE(list->Model()->rowCount(), 2);
    const int row = list->Model()->Record(0)->title == value ? 0 : 1;
    QCOMPARE(list->Model()->index(row, 0).data().toString(), value);
    HoverRow(list->lvlist, row, [&](int c) { Check(u"list tooltip, column %1"_s.arg(c)); });
    QVERIFY2(m_failures.isEmpty(), qPrintable(m_failures.join(u'\n')));

    // 概况: the region and rank axes name the value; a bar's tooltip names it in full.
    TKeyOverviewPane *overview = list->overview;
    list->tabs->setCurrentWidget(overview);
    QTRY_VERIFY(overview->lbltitle->text().startsWith(value));
    QVERIFY2(Check(u"overview"_s), qPrintable(m_failures.join(u'\n')));
    for (QChartView *view : {overview->chartRegions, overview->chartRanks}) {
        auto *bars = qobject_cast<QAbstractBarSeries *>(view->chart()->series().value(0));
        QVERIFY(bars && !bars->barSets().isEmpty());
        Q_EMIT bars->barSets().first()->hovered(true, 0);
        QVERIFY(QToolTip::isVisible());
        QVERIFY2(Check(u"overview bar tooltip"_s), qPrintable(m_failures.join(u'\n')));
        Q_EMIT bars->barSets().first()->hovered(false, 0);
    }

    // 历史 of the row, from its context menu: the chart's title is the shop's name.
    list->tabs->setCurrentIndex(0);
    QTimer::singleShot(0, this, [] {
        QMenu *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    const QRect cell = list->lvlist->visualRect(list->Model()->index(row, 0));
    Q_EMIT list->lvlist->customContextMenuRequested(cell.center());
    const auto histories = list->findChildren<TShopHistory *>();
    QCOMPARE(histories.size(), 1);
    histories.first()->show();
    QVERIFY(QTest::qWaitForWindowExposed(histories.first()));
    QVERIFY2(Check(u"history"_s), qPrintable(m_failures.join(u'\n')));
    if (value.size() < 40)
        QVERIFY(ChartShows(histories.first()->chartHistory, value));
    histories.first()->close();

    // 变化: the gone shop and the changed one, a tooltip on each column of each row.
    TKeyChangesPane *changes = list->changes;
    list->tabs->setCurrentWidget(changes);
    QTRY_VERIFY(changes->model->rowCount() > 0);
    QVERIFY2(Check(u"changes"_s), qPrintable(m_failures.join(u'\n')));
    for (int r = 0; r < changes->model->rowCount(); ++r)
        HoverRow(changes->tvchanges, r,
                 [&](int c) { Check(u"changes tooltip, row %1, column %2"_s.arg(r).arg(c)); });
    QVERIFY2(m_failures.isEmpty(), qPrintable(m_failures.join(u'\n')));

    // 关注: the shop followed, its row with a tooltip on each column, and its places across
    // keywords as a chart.
    QVERIFY(TFollowStore::FollowRecord(w->Keys()->Db(), id, value).status ==
            TFollowStore::TFollowResult::Done);
    TFollowPane *follow = list->follow;
    follow->Reload();
    list->tabs->setCurrentWidget(follow);
    QCOMPARE(follow->lvfollowed->topLevelItemCount(), 1);
    HoverRow(follow->lvfollowed, 0, [&](int c) { Check(u"followed tooltip, column %1"_s.arg(c)); });
    QVERIFY2(m_failures.isEmpty(), qPrintable(m_failures.join(u'\n')));
    TShopPlacesHistory *places =
        follow->ShowPlacesHistory(TFollowStore::KeyOfRecord(w->Keys()->Db(), id, value), value);
    QVERIFY(places);
    QVERIFY(QTest::qWaitForWindowExposed(places));
    QVERIFY2(Check(u"history across keywords"_s), qPrintable(m_failures.join(u'\n')));
    QCOMPARE(places->chartHistory->chart()->series().size(), 1);
    if (value.size() < 40)
        QVERIFY(ChartShows(places->chartHistory, value));
    places->close();
    list->tabs->setCurrentIndex(0);

    // The clear and delete questions in the window's own message boxes, answered Cancel.
    m_boxes.reset();
    UseMessageBoxes();
    for (QToolButton *button : {panel->btnclear, panel->btndel}) {
        bool asked = false;
        QTimer::singleShot(0, this, [&] {
            QMessageBox *box = nullptr;
            [[maybe_unused]] const bool shown = QTest::qWaitFor(
                [&] {
                    for (QWidget *t : QApplication::topLevelWidgets())
                        if (auto *b = qobject_cast<QMessageBox *>(t); b && b->isVisible())
                            box = b;
                    return box != nullptr;
                },
                10000);
            if (!box)
                return;
            asked = box->text().contains(value);
            Check(u"question of "_s + button->objectName());
            box->button(QMessageBox::Cancel)->click();
        });
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY2(asked, qPrintable(button->objectName()));
        QVERIFY2(m_failures.isEmpty(), qPrintable(m_failures.join(u'\n')));
    }
    m_boxes = std::make_unique<MsgBoxRecorder>();
    QCOMPARE(list->Model()->rowCount(), 2); // nothing was cleared

    // The tray's message at the end of a run while the window is hidden: no markup for
    // Qt's balloon nor for a notification service.
    TTrayKeeper *tray = w->TrayKeeper();
    QSignalSpy balloons(tray, &TTrayKeeper::BalloonShown);
    QObject run;
    tray->RunStarted(&run, id);
    w->hide();
    tray->RunEnded(&run, value, true);
    QCOMPARE(balloons.size(), 1);
    const QString message = balloons.first().at(1).toString();
    QVERIFY2(!message.contains(u'<') && !message.contains(u'&') && !Qt::mightBeRichText(message),
             qPrintable(message));
    QVERIFY2(Check(u"tray"_s), qPrintable(m_failures.join(u'\n')));
}

WINDOW_TEST_MAIN(TstHostileText)
#include "tst_hostiletext.moc"
