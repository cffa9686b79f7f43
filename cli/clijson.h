#pragma once
// What qarvelo-cli prints for scripts with --json: one JSON document on stdout, UTF-8, on
// one line.
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class TKeyInfo;

namespace Cli {

// The end of one collection, as the summary line and the JSON summary give it.
struct TCollectSummary
{
    qint32 id = 0;
    QString keyword;
    int pages = 0; // pages read in this run
    int added = 0; // shops new to the keyword
    int known = 0; // shops already stored
    qint64 stored = 0;
    qint64 resumePage = 0;
    QString ended;     // how it ended, for scripts: "end_of_results", "stopped", ...
    QString endedText; // the same for a person
    int exitStatus = 0;
    int rateUnread = 0;         // shops stored without review counts: rating page not readable
    qint32 run = 0;             // the run's number
    // Against the previous healthy complete run, once this one completes.
    std::optional<qint32> gone;
    QString health;        // "ok", "suspect"; empty: not judged (the run's end not stored)
    QStringList reasons;   // why it is suspect, for a person
};

QJsonObject SummaryJson(const TCollectSummary &s);
// The summary line on stderr.
QString SummaryLine(const TCollectSummary &s);

// Every keyword with its stored record count (counts by keyword ID; missing means none).
QJsonArray KeywordsJson(const QList<TKeyInfo *> &keys, const QHash<qint32, qint64> &counts);

void PrintJson(const QJsonObject &o);
void PrintJson(const QJsonArray &a);

} // namespace Cli
