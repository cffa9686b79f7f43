/*
 * Builds a stored keyword to export, makes shop records with predictable values, and works out
 * what an export of them must contain. A test creates the fixture, adds made shops to it, runs an
 * export, then reads the sheet back through Python and compares each cell with the expectation
 * computed from the same record. Export positions count from 1 throughout and tie the field
 * selection, the title line and the expected values together. The database manager sits in a
 * holder shared beyond the fixture, so two fixtures must not be alive at once.
 */
#pragma once
// A real database in a temporary program folder, with one keyword and records stored the
// way collected records are (TKeysUnit::AddKeyItem).
#include "datamanager.h"
#include "exportfields.h"
#include "exporttestutil.h"
#include "keysunit.h"
#include "testdb.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <memory>

using namespace Qt::StringLiterals;

struct ExportDb
{
    TempAppDir app;
    std::unique_ptr<TKeysUnit> keys;
    qint32 tid = 0;

    ExportDb()
    {
        // The keyword unit is built on this manager, so it must be in place first; the folder,
        // being a member, already exists when this body runs.
        TestDb() = std::make_shared<TDataManager>(u"Data.dll"_s);
        keys = std::make_unique<TKeysUnit>(TestDb());
        keys->AddKey(u"连衣裙"_s, false);
        tid = keys->GetKey(u"连衣裙"_s)->ID;
    }
    ~ExportDb()
    {
        // The unit goes before the manager it was built on, and both before the folder, which is a
        // member and outlives this body.
        keys.reset();
        TestDb().reset();
        TestDb().reset();
    }
    void Add(TTbInfo info, qint32 owner = 0)
    {
        // An owner of 0 means the fixture's own keyword. The record is a copy, so the caller's TID
        // stays as it was.
        info.TID = owner ? owner : tid;
        keys->AddKeyItem(info);
    }
};

// A shop whose every field differs from the others' and holds Chinese text where the site
// gives it.
inline TTbInfo MakeShop(int i)
{
    TTbInfo s;
    s.title = u"韩版女装旗舰店%1"_s.arg(i);
    s.nick = u"旺旺%1号"_s.arg(i);
    s.provcity = u"浙江 杭州"_s;
    s.totalsold = 1000 + i;
    s.procnt = 20 - i;
    s.goodratePercent = u"99.%1%"_s.arg(i);
    s.shopUrl = u"//shop%1.taobao.com"_s.arg(i);
    s.mainAuction = i % 2 ? u"连衣裙 半身裙"_s : QString();
    s.userRateUrl = u"//rate.taobao.com/user-rate-%1.htm"_s.arg(i);
    s.isTmall = i % 3 == 0;
    s.shopRank = u"s_red_%1"_s.arg(i % 5 + 1);
    s.shopxb = i % 2 == 0;
    s.shopjp = i % 4 == 1;
    s.mas = u"4.%1"_s.arg(i % 10);
    s.mg = i % 2 ? u"12.5"_s : QString();
    s.sas = u"4.7"_s;
    s.sg = u"-3.1"_s;
    s.cas = i % 2 ? QString() : u"4.9"_s;
    s.cg = i % 2 ? QString() : u"0.00"_s;
    qint32 *counts[] = {&s.weekok,      &s.weeknormal, &s.weekbad,    &s.monthok,
                        &s.monthnormal, &s.monthbad,   &s.byearok,    &s.byearnormal,
                        &s.byearbad,    &s.yearok,     &s.yearnormal, &s.yearbad};
    // Twelve values per shop, a hundred apart between shops, so a swapped column or row shows:
    // shop 3 has weekok 300, weeknormal 301 and yearbad 311.
    for (int k = 0; k < 12; ++k)
        *counts[k] = i * 100 + k;
    return s;
}

// The value position n (1-based) must show for a shop, worked out from the record itself.
inline QString Expected(const TTbInfo &s, int n)
{
    auto yn = [](bool b) { return b ? u"是"_s : u"否"_s; };
    switch (n) {
    case 1:
        return s.title;
    case 2:
        return s.nick;
    case 3:
        return s.provcity;
    case 4:
        return QString::number(s.totalsold);
    case 5:
        return QString::number(s.procnt);
    case 6:
        return s.goodratePercent;
    case 7:
        return s.shopUrl;
    case 8:
        return s.mainAuction;
    case 9:
        return s.userRateUrl;
    case 10:
        return yn(s.isTmall);
    case 11:
        return s.shopRank;
    case 12:
        return yn(s.shopxb);
    case 13:
        return yn(s.shopjp);
    case 14:
        // The slash stays when a half is empty: shop 1 gives "4.1/12.5" here, shop 2 gives "4.2/",
        // and shop 1 gives a bare "/" at position 16.
        return s.mas + u'/' + s.mg;
    case 15:
        return s.sas + u'/' + s.sg;
    case 16:
        return s.cas + u'/' + s.cg;
    case 17:
        return QString::number(s.weekok);
    case 18:
        return QString::number(s.weeknormal);
    case 19:
        return QString::number(s.weekbad);
    case 20:
        return QString::number(s.monthok);
    case 21:
        return QString::number(s.monthnormal);
    case 22:
        return QString::number(s.monthbad);
    case 23:
        return QString::number(s.byearok);
    case 24:
        return QString::number(s.byearnormal);
    case 25:
        return QString::number(s.byearbad);
    case 26:
        return QString::number(s.yearok);
    case 27:
        return QString::number(s.yearnormal);
    case 28:
        return QString::number(s.yearbad);
    }
    // A position outside 1 to 28 gives a null string.
    return {};
}

inline TFieldSelection Selection(const QList<int> &positions)
{
    // Starts with nothing selected. Positions are not range-checked, and their order is lost: {3,
    // 1} selects the same as {1, 3}.
    TFieldSelection sel{};
    for (int n : positions)
        sel[n - 1] = 1;
    return sel;
}

inline QString TitleLine(const QList<int> &positions)
{
    // Titles follow the order of the list, unlike the selection, so pass positions ascending to
    // match columns in field order.
    QStringList t;
    for (int n : positions)
        t << QString::fromUtf16(ExportFields[n - 1].Title);
    return t.join(u'\t');
}

// The sheet as python3-xlrd reads it, row by row; error set when it cannot.
inline QList<QStringList> ReadWithXlrd(const QString &file, QString *error)
{
    // json.dumps escapes non-ASCII text by default, so Chinese cells survive whatever encoding
    // Python's output uses.
    static const char script[] = R"(
import json, sys, xlrd
book = xlrd.open_workbook(sys.argv[1])
sheet = book.sheet_by_index(0)
print(json.dumps([[sheet.cell_value(r, c) for c in range(sheet.ncols)]
                  for r in range(sheet.nrows)]))
)";
    QProcess p;
    p.start(SystemPython(), {u"-c"_s, QString::fromLatin1(script), file});
    QList<QStringList> rows;
    // A Python that never started has written nothing to stderr, so the process's own error text
    // is added. An empty sheet also returns no rows; only error tells the two apart.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        *error = QString::fromLocal8Bit(p.readAllStandardError()) + p.errorString();
        return rows;
    }
    for (const QJsonValue &r : QJsonDocument::fromJson(p.readAllStandardOutput()).array()) {
        QStringList row;
        // A numeric cell arrives as a JSON number, for which toString gives an empty string, so
        // only cells stored as text match.
        for (const QJsonValue &c : r.toArray())
            row << c.toString();
        rows << row;
    }
    return rows;
}
