/*
 * Builds the JSON objects and the summary line that report a collection or the keyword list, and
 * prints JSON to stdout. The builders only turn data into values, and both PrintJson forms end in
 * Print(), which fixes the one-line format in a single place.
 */
#include "clijson.h"

#include "keysunit.h"
#include "termtext.h"

#include <QJsonDocument>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace Cli {

namespace {

// Compact output has no line breaks of its own, so the added one ends the document. A NUL inside a
// text is escaped by the JSON writer and cannot cut fputs short.
void Print(const QJsonDocument &doc)
{
    // UTF-8 whatever the locale: the reader is a JSON parser.
    std::fputs(QByteArray(doc.toJson(QJsonDocument::Compact) + '\n').constData(), stdout);
    std::fflush(stdout);
}

} // namespace

// Keys are present in every summary: an unknown gone count or an unjudged health is null, not left
// out.
QJsonObject SummaryJson(const TCollectSummary &s)
{
    return {{u"id"_s, s.id},
            {u"keyword"_s, s.keyword},
            {u"pages_read"_s, s.pages},
            {u"new"_s, s.added},
            {u"known"_s, s.known},
            {u"stored"_s, s.stored},
            {u"resume_page"_s, s.resumePage},
            {u"ended"_s, s.ended},
            {u"exit_status"_s, s.exitStatus},
            {u"rate_unread"_s, s.rateUnread},
            {u"run"_s, s.run},
            {u"gone"_s, s.gone ? QJsonValue(*s.gone) : QJsonValue()},
            {u"health"_s, s.health.isEmpty() ? QJsonValue() : QJsonValue(s.health)}};
}

QString SummaryLine(const TCollectSummary &s)
{
    // One pass: a keyword may hold "%2" itself.
    const QString unread =
        s.rateUnread > 0
            ? u"; %1 shops without review counts (rating page not readable)"_s.arg(s.rateUnread)
            : QString();
    // Tests for a value and not for zero, so a known count of 0 is still reported.
    const QString gone =
        s.gone ? u", %1 gone since the last healthy run"_s.arg(*s.gone) : QString();
    const QString health =
        s.health == u"suspect"_s ? u" (suspect: %1)"_s.arg(s.reasons.join(u"; "_s)) : QString();
    return u"%1: %2 pages read, %3 new, %4 known; %5 records stored%6; resume page %7; run "
           "%8%9%10; %11"_s.arg(TerminalText(s.keyword), QString::number(s.pages),
                                 QString::number(s.added), QString::number(s.known),
                                 QString::number(s.stored), unread, QString::number(s.resumePage),
                                 QString::number(s.run), gone, health, TerminalText(s.endedText));
}

// A keyword without an entry in counts gets 0, the default that value() returns.
QJsonArray KeywordsJson(const QList<TKeyInfo *> &keys, const QHash<qint32, qint64> &counts)
{
    QJsonArray a;
    for (const TKeyInfo *k : keys)
        a.append(QJsonObject{{u"id"_s, k->ID},
                             {u"keyword"_s, k->KeyName},
                             {u"records"_s, counts.value(k->ID)},
                             {u"resume_page"_s, k->SearchPage},
                             {u"reviews"_s, k->bHzc == 1}});
    return a;
}

void PrintJson(const QJsonObject &o)
{
    Print(QJsonDocument(o));
}

void PrintJson(const QJsonArray &a)
{
    Print(QJsonDocument(a));
}

} // namespace Cli
