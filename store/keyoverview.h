#pragma once
// The figures behind a keyword's overview charts, each from one aggregate query over the
// keyword's records (never by loading the records themselves).
#include <QList>
#include <QString>

#include <array>
#include <utility>

class TDataManager;

struct TKeyOverview
{
    qint64 total = 0; // the keyword's records
    // Shops per province (the region's text before its first space), most first, at most
    // kTopRegions; equal counts by name.
    QList<std::pair<QString, qint64>> regions;
    qint64 tmall = 0;
    qint64 other = 0;
    // Shops by number of sales on a log scale: bin 0 holds 0 sales, bin n (1 to 5) holds
    // sales with n digits (1-9, 10-99, ...), bin 6 holds 100000 and more.
    std::array<qint64, 7> sales{};
    // Shops per rank symbol, lowest first (心, 钻, 皇冠, 金冠: the count before the symbol
    // is left out), then other rank texts (天猫), then "" (no rank shown).
    QList<std::pair<QString, qint64>> ranks;
    qint64 reviewsRead = 0; // shops with at least one review count above 0

    static constexpr int kTopRegions = 10;
    bool operator==(const TKeyOverview &) const = default;
};

// The label of sales bin i: "0", "1+", "10+", "100+", "1千+", "1万+", "10万+".
QString SalesBinLabel(int bin);

enum class TOverviewChart
{
    Regions,
    Tmall, // also the total
    Sales,
    Ranks,
    Reviews,
};

// Reads one chart's figures of keyword tid into o, with one aggregate query. Errors throw
// TSQLiteError.
void LoadOverviewChart(TDataManager &db, qint32 tid, TOverviewChart chart, TKeyOverview &o);
// Every chart's figures.
TKeyOverview LoadKeyOverview(TDataManager &db, qint32 tid);
