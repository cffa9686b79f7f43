#pragma once
// The Python reference (listoracle.py) for the list's sort, filter and overview: it reads
// the same database file and answers from the records themselves.
#include "shoprecord.h"
#include "testsupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

using namespace Qt::StringLiterals;

inline QJsonObject RunListOracle(const QJsonObject &request, QString *error)
{
    const QString python = QFile::exists(QStringLiteral("/usr/bin/python3"))
                               ? QStringLiteral("/usr/bin/python3")
                               : QStringLiteral("python3");
    QProcess p;
    p.start(python, {SourceDir() + QStringLiteral("/tests/support/listoracle.py")});
    p.write(QJsonDocument(request).toJson(QJsonDocument::Compact));
    p.closeWriteChannel();
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QString::fromLocal8Bit(p.readAllStandardError()) + p.errorString();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

inline QStringList ToStrings(const QJsonValue &v)
{
    QStringList out;
    for (const QJsonValue &e : v.toArray())
        out << e.toString();
    return out;
}

// Records whose text order and number order differ, with many equal values (so the order
// of ties shows), Latin text in both cases, SQL's special characters, and Chinese characters
// whose second byte in the database's code page is "A" (華), "a" (產), "T" (門) or "_" (開).
inline TTbInfo ListRecord(qint32 tid, int i)
{
    static const QStringList rates = {u"98.5%"_s,  u"100.0%"_s, u"9.9%"_s, QString(),
                                      u"99.85%"_s, u"0.0%"_s,   u"97%"_s};
    static const QStringList business = {u"女装 连衣裙"_s, u"Tom's 配件&饰品;100%正品"_s, QString(),
                                         u"数码_配件"_s, u"鲜花 🌸"_s};
    static const QStringList regions = {u"浙江 杭州"_s, u"广东 广州"_s, u"上海"_s,
                                        u"江苏 苏州"_s, u"福建 泉州"_s, u"北京"_s};
    static const QStringList ranks = {u"1心"_s,  u"5钻"_s,  u"3皇冠"_s,
                                      QString(), u"天猫"_s, u"2金冠"_s};
    static const QStringList special = {u"Tom's 小店"_s, u"TOMMY 店"_s,   u"100%正品"_s,
                                        u"a_b"_s,        u"x--y"_s,       u"/*c*/"_s,
                                        u"it's"_s,       u"華產門開店"_s, u"50% off_"_s};
    TTbInfo r;
    r.TID = tid;
    r.title = (i % 4 == 1 ? special.at(i / 4 % special.size()) : u"店铺"_s) + QString::number(tid) +
              u'-' + QString::number(i);
    r.nick = i % 3 ? u"nick%1"_s.arg(i % 7) : u"NICK旺旺%1"_s.arg(i % 5);
    r.provcity = regions.at(i % regions.size());
    r.totalsold = (i * 37) % 50 * (i % 9 == 0 ? 1000 : 1);
    r.procnt = (i * 13) % 90;
    r.goodratePercent = rates.at(i % rates.size());
    r.shopUrl = u"//s.example/%1.htm"_s.arg((i * 7) % 120);
    r.mainAuction = business.at(i % business.size());
    r.userRateUrl = u"//r.example/%1.htm"_s.arg((i * 11) % 120);
    r.isTmall = i % 4 == 0;
    r.shopRank = ranks.at(i % ranks.size());
    r.shopxb = i % 3 == 0;
    r.shopjp = i % 5 == 0;
    r.mas = QStringList{u"4.8"_s, QString(), u"5.0"_s, u"4.75"_s, u"10"_s, u"4.8"_s}.at(i % 6);
    r.mg = u"%1.00"_s.arg(i % 4);
    r.sas = QStringList{u"4.1"_s, u"4.10"_s, u"3.9"_s}.at(i % 3);
    r.cas = QStringList{QString(), u"4.9"_s, u"4.85"_s, u"4.9"_s}.at(i % 4);
    qint32 *counts[] = {&r.weekok,      &r.weeknormal, &r.weekbad,    &r.monthok,
                        &r.monthnormal, &r.monthbad,   &r.byearok,    &r.byearnormal,
                        &r.byearbad,    &r.yearok,     &r.yearnormal, &r.yearbad};
    for (int k = 0; k < 12; ++k)
        *counts[k] = i % 5 == 2 ? 0 : (i * (k + 3) * 7) % 23;
    return r;
}
