// Reading review counts from rating pages: the helpers and the row rules on small pages.
#include "ratepage.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Builds small rating pages and checks what the helpers and the page parser read from them. Row
// and Area supply just the markup the parser looks for, and CountsOf flattens the filled record
// into twelve numbers, so one comparison covers every count, including those that should have
// stayed 0. The text helpers are tested on bare strings first, since their results explain the
// cell cases further down.
QString Row(const QString &ok, const QString &normal, const QString &bad)
{
    return u"<tr><td>总数</td><td class=\"rateok\">"_s + ok + u"</td><td class=\"ratenormal\">"_s +
           normal + u"</td><td class=\"ratebad\">"_s + bad + u"</td></tr>"_s;
}

// Puts the rows between the two marks that bound the part of the page being read: J_show_list
// before them and rate-box box-chart after them. Rows added outside this frame should not count.
QString Area(const QString &rows)
{
    return u"<div id=\"J_show_list\"><table>"_s + rows +
           u"</table></div><div class=\"rate-box box-chart\"></div>"_s;
}

using Counts = QList<int>; // week, month, half year, before: good, neutral, bad each

// The order must match the rows of the page: three numbers for each period, with the year fields
// last for the fourth row. Swapping two fields here would make the tables below check the wrong
// period.
Counts CountsOf(const TTbInfo &t)
{
    return {t.weekok,  t.weeknormal,  t.weekbad,  t.monthok, t.monthnormal, t.monthbad,
            t.byearok, t.byearnormal, t.byearbad, t.yearok,  t.yearnormal,  t.yearbad};
}

} // namespace

class TstRatePage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void textBetween_data();
    void textBetween();
    void stripTags_data();
    void stripTags();
    void parseRatePage_data();
    void parseRatePage();
};

void TstRatePage::textBetween_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("result");
    QTest::addRow("plain") << u"a[b]c"_s << u"["_s << u"]"_s << u"b"_s;
    QTest::addRow("first start, next end") << u"[x][y]"_s << u"["_s << u"]"_s << u"x"_s;
    // The end mark is searched for only after the start mark. In "]a[b" nothing follows the "[" to
    // close it, so the result is empty and not a piece taken backwards.
    QTest::addRow("end only before start") << u"]a[b"_s << u"["_s << u"]"_s << QString();
    QTest::addRow("no start") << u"abc"_s << u"["_s << u"]"_s << QString();
    QTest::addRow("empty between") << u"[]"_s << u"["_s << u"]"_s << QString();
    QTest::addRow("end overlaps start") << u"<td>1</td>"_s << u"<td>"_s << u"</td>"_s << u"1"_s;
}

void TstRatePage::textBetween()
{
    QFETCH(QString, text);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, result);
    QCOMPARE(TextBetween(text, start, end), result);
}

void TstRatePage::stripTags_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("result");
    QTest::addRow("link with blanks") << u"<a href=\"x\"> 12 </a>"_s << u"12"_s;
    QTest::addRow("self-closing") << u"3<br />4"_s << u"34"_s;
    QTest::addRow("dash") << u"-"_s << QString();
    // The ">" stands before the "<", so there is no tag to remove. The loose signs, the minus and
    // the blanks are dropped one by one, leaving 12.
    QTest::addRow("signs and brackets") << u" -1>2< "_s << u"12"_s;
    QTest::addRow("control characters") << u"\t\r\n7\x01"_s << u"7"_s;
    // Trimming by Unicode white space would remove U+3000 as well. Here it stays in the text.
    QTest::addRow("full-width space kept") << u"\u30007"_s << u"\u30007"_s;
    // The comma survives, which matters for the cell forms case below, where such a number is not
    // read as a count.
    QTest::addRow("nested") << u"<span><b>1,234</b></span>"_s << u"1,234"_s;
}

void TstRatePage::stripTags()
{
    QFETCH(QString, text);
    QFETCH(QString, result);
    QCOMPARE(StripTags(text), result);
}

void TstRatePage::parseRatePage_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<Counts>("counts");
    const QString four = Row(u"1"_s, u"2"_s, u"3"_s) + Row(u"4"_s, u"5"_s, u"6"_s) +
                         Row(u"7"_s, u"8"_s, u"9"_s) + Row(u"10"_s, u"11"_s, u"12"_s);
    QTest::addRow("four rows in order")
        << Area(four) << Counts{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    QTest::addRow("two rows") << Area(Row(u"1"_s, u"2"_s, u"3"_s) + Row(u"4"_s, u"5"_s, u"6"_s))
                              << Counts{1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0};
    // The fourth place takes every further row, so 13, 14, 15 replace 10, 11, 12 and nothing is
    // written past the last period.
    QTest::addRow("fifth row overwrites the fourth")
        << Area(four + Row(u"13"_s, u"14"_s, u"15"_s))
        << Counts{1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 14, 15};
    // The link gives 12 once its tags and blanks are gone. The dash becomes empty and counts as 0,
    // and "1,234" is no plain number, so it is 0 too, not 1 or 1234.
    QTest::addRow("cell forms") << Area(Row(u"<a href=\"#\"> 12 </a>"_s, u"-"_s, u"1,234"_s))
                                << Counts{12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // 99999999999 does not fit in 32 bits and gives 0. It is not clamped to the largest value as
    // the shop list's numbers are.
    QTest::addRow("out of range and text")
        << Area(Row(u"99999999999"_s, u"abc"_s, u""_s)) << Counts(12, 0);
    QTest::addRow("missing cell") << Area(u"<tr><td>总数</td><td class=\"rateok\">5</td></tr>"_s)
                                  << Counts{5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // A skipped row does not use up a period: the next row with 总数 still fills the week.
    QTest::addRow("rows without 总数 skipped")
        << Area(u"<tr><td class=\"rateok\">9</td></tr>"_s + Row(u"1"_s, u"2"_s, u"3"_s))
        << Counts{1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    QTest::addRow("rows outside the area")
        << Row(u"7"_s, u"7"_s, u"7"_s) + Area(Row(u"1"_s, u"2"_s, u"3"_s)) +
               Row(u"8"_s, u"8"_s, u"8"_s)
        << Counts{1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Without the opening mark reading begins at the top of the page, but the closing mark still
    // ends it, so the 7s are read and the 8s are not.
    QTest::addRow("no J_show_list: read from the start")
        << Row(u"7"_s, u"7"_s, u"7"_s) + u"rate-box box-chart"_s + Row(u"8"_s, u"8"_s, u"8"_s)
        << Counts{7, 7, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Only the literal "<tr>" opens a row. Neither of these two does, so all counts stay 0.
    QTest::addRow("row tag with attributes or capitals")
        << Area(u"<tr class=\"x\"><td>总数</td><td class=\"rateok\">1</td></tr>"
                "<TR><td>总数</td><td class=\"rateok\">2</td></TR>"_s)
        << Counts(12, 0);
    QTest::addRow("row across lines")
        << Area(u"<tr>\n<td>总数</td>\n<td class=\"rateok\">\n 6 \n</td>\n</tr>"_s)
        << Counts{6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // A page without rating rows leaves the same zeros as a shop without reviews. The counts alone
    // do not tell the two apart.
    QTest::addRow("login page") << u"<html><form>请登录</form></html>"_s << Counts(12, 0);
}

void TstRatePage::parseRatePage()
{
    QFETCH(QString, page);
    QFETCH(Counts, counts);
    // A new record for each row, so a count the parser leaves alone shows its default and not a
    // value from the row before.
    TTbInfo tb;
    ParseRatePage(page, tb);
    QCOMPARE(CountsOf(tb), counts);
}

QTEST_GUILESS_MAIN(TstRatePage)
#include "tst_ratepage.moc"
