/*
 * Cuts the review area out of a rating page's source, walks its table rows and writes the three
 * numbers of each counted row into the shop record. A row's position alone picks its period, so
 * the order of the rows in the page matters. Cells go through TextBetween, StripTags and CountOf,
 * where an absent or unreadable cell ends as 0.
 */
#include "ratepage.h"

#include "global.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

QString TextBetween(const QString &text, const QString &start, const QString &end)
{
    const qsizetype i = text.indexOf(start);
    if (i < 0)
        return {};
    const qsizetype from = i + start.size();
    const qsizetype j = text.indexOf(end, from);
    if (j < 0)
        return {};
    return text.mid(from, j - from);
}

QString StripTags(const QString &text)
{
    static const QRegularExpression tag(uR"(<(\S*?)[^>]*>.*?|<.*? />)"_s);
    QString s = text;
    s.remove(tag);
    // Blanks and control characters only, not every Unicode space.
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && s.at(b).unicode() <= 32)
        ++b;
    while (e > b && s.at(e - 1).unicode() <= 32)
        --e;
    s = s.mid(b, e - b);
    // Done after trimming, so a cell holding only "-" becomes empty text, which CountOf turns into
    // 0.
    s.remove(u'-');
    s.remove(u'<');
    s.remove(u'>');
    return s;
}

namespace {

qint32 CountOf(const QString &cleaned)
{
    bool ok = false;
    const int v = cleaned.toInt(&ok, 10);
    return ok ? v : 0;
}

} // namespace

void ParseRatePage(const QString &text, TTbInfo &tb)
{
    static const QRegularExpression row(uR"(<tr>([\s\S]+?)</tr>)"_s);
    static const QString showList = u"J_show_list"_s;
    static const QString chart = u"rate-box box-chart"_s;

    QString area = text;
    // Without this marker the search covers the text from its start; without the chart marker it
    // runs to the end.
    const qsizetype start = area.indexOf(showList);
    if (start >= 0)
        area.remove(0, start + showList.size() + 2);
    const qsizetype end = area.indexOf(chart);
    if (end >= 0)
        area.truncate(end + 1);

    int group = 1;
    auto it = row.globalMatch(area);
    while (it.hasNext()) {
        const QString r = it.next().captured(0);
        // A row without this word neither writes counts nor advances group, so it does not shift
        // the periods of later rows.
        if (!r.contains(u"总数"_s))
            continue;
        const qint32 ok = CountOf(StripTags(TextBetween(r, u"class=\"rateok\">"_s, u"</td>"_s)));
        const qint32 normal =
            CountOf(StripTags(TextBetween(r, u"class=\"ratenormal\">"_s, u"</td>"_s)));
        const QString badText = StripTags(TextBetween(r, u"class=\"ratebad\">"_s, u"</td>"_s));
        const qint32 bad = CountOf(badText);
        switch (group) {
        case 1:
            tb.weekok = ok, tb.weeknormal = normal, tb.weekbad = bad;
            break;
        case 2:
            tb.monthok = ok, tb.monthnormal = normal, tb.monthbad = bad;
            break;
        case 3:
            tb.byearok = ok, tb.byearnormal = normal, tb.byearbad = bad;
            break;
        default:
            tb.yearok = ok, tb.yearnormal = normal, tb.yearbad = bad;
            break;
        }
        // Stays at 4, so a fifth counted row overwrites the year fields set by the fourth.
        group = qMin(group + 1, 4);
        WriteLog(badText);
    }
}
