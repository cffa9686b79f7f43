#pragma once
// One shop record (TTbInfo) and the one description of its fields: the table below gives
// each field's column, kind, export title and list caption. The database's table, the
// store's writes and reads, the result list's columns, its sort and the export all derive
// from it, so a field is added or renamed here only.
#include <QString>
#include <QtGlobal>

#include <array>

// One shop as read from a result page, with its review counts when they were asked for.
// Every field but badd, bfirst, seenAt, rateUnread and position has a tbl_infos column of
// the same name.
class TTbInfo
{
public:
    bool badd = false; // the store inserted this record as a new row
    // The store took it as the run's first sight of this shop.
    bool bfirst = false;
    // Otherwise the place the run saw it at first (a page read again after a crash sees its
    // own shops there).
    qint32 seenAt = 0;
    // Its review counts were asked for and could not be read (stored as 0, observed as none).
    bool rateUnread = false;
    // Place in the results: 1 = the first shop of page 1, 21 = the first of page 2.
    qint32 position = 0;
    qint32 TID = 0;
    QString title;
    QString nick;
    QString provcity;
    qint32 totalsold = 0;
    qint32 procnt = 0;
    QString goodratePercent;
    QString shopUrl;
    QString mainAuction;
    QString userRateUrl;
    bool isTmall = false;
    QString shopRank;
    bool shopxb = false;
    bool shopjp = false;
    QString mas, mg, sas, sg, cas, cg;
    qint32 weekok = 0, weeknormal = 0, weekbad = 0;
    qint32 monthok = 0, monthnormal = 0, monthbad = 0;
    qint32 byearok = 0, byearnormal = 0, byearbad = 0;
    qint32 yearok = 0, yearnormal = 0, yearbad = 0;

    void Clear() { *this = TTbInfo(); }
    bool operator==(const TTbInfo &) const = default;
};

// Records a page of the result list (and of a page read from the store) holds.
inline constexpr int PageRows = 50;

enum class TFieldKind
{
    Text,    // the text as stored (a TEXT column)
    Integer, // the integer in decimal (an INTEGER column)
    YesNo,   // a flag: stored 1 or 0, shown "是" for 1 and "否" otherwise
    Score,   // two TEXT columns shown as "%s/%s"
};

// One field position, as the export numbers them (1 to 28, in this table's order). The
// table's order, a score's two columns in a row, is also the order of tbl_infos' columns.
struct TRecordField
{
    const char16_t *Title; // export title, and its check box's caption
    const char *Column;    // tbl_infos column
    const char *Column2;   // second column of a score pair, else nullptr
    TFieldKind Kind;
    const char16_t *ListTitle; // the result list's column caption; nullptr: not listed
    int ListColumn;            // the result list's column, -1 when not listed
    int ListWidth;
    bool NumberText;                   // text holding a number ("98.5%", a score): sorts by it
    QString TTbInfo::*Text = nullptr;  // Text and Score
    QString TTbInfo::*Text2 = nullptr; // Score
    qint32 TTbInfo::*Int = nullptr;    // Integer
    bool TTbInfo::*Flag = nullptr;     // YesNo
};

inline constexpr int RecordFieldCount = 28;
inline constexpr int ListColumnCount = 25;

namespace recordfield {
constexpr TRecordField Text(const char16_t *title, const char *column, QString TTbInfo::*m,
                            const char16_t *listTitle, int listColumn, int width,
                            bool numberText = false)
{
    return {.Title = title,
            .Column = column,
            .Column2 = nullptr,
            .Kind = TFieldKind::Text,
            .ListTitle = listTitle,
            .ListColumn = listColumn,
            .ListWidth = width,
            .NumberText = numberText,
            .Text = m};
}
constexpr TRecordField Int(const char16_t *title, const char *column, qint32 TTbInfo::*m,
                           const char16_t *listTitle, int listColumn, int width)
{
    return {.Title = title,
            .Column = column,
            .Column2 = nullptr,
            .Kind = TFieldKind::Integer,
            .ListTitle = listTitle,
            .ListColumn = listColumn,
            .ListWidth = width,
            .NumberText = false,
            .Int = m};
}
constexpr TRecordField Flag(const char16_t *title, const char *column, bool TTbInfo::*m,
                            const char16_t *listTitle, int listColumn, int width)
{
    return {.Title = title,
            .Column = column,
            .Column2 = nullptr,
            .Kind = TFieldKind::YesNo,
            .ListTitle = listTitle,
            .ListColumn = listColumn,
            .ListWidth = width,
            .NumberText = false,
            .Flag = m};
}
constexpr TRecordField Score(const char16_t *title, const char *column, const char *column2,
                             QString TTbInfo::*m, QString TTbInfo::*m2, const char16_t *listTitle,
                             int listColumn, int width)
{
    return {.Title = title,
            .Column = column,
            .Column2 = column2,
            .Kind = TFieldKind::Score,
            .ListTitle = listTitle,
            .ListColumn = listColumn,
            .ListWidth = width,
            .NumberText = true,
            .Text = m,
            .Text2 = m2};
}
} // namespace recordfield

inline constexpr std::array<TRecordField, RecordFieldCount> RecordFields{{
    recordfield::Text(u"店铺名称", "title", &TTbInfo::title, u"店铺名", 0, 120),
    recordfield::Text(u"旺旺名", "nick", &TTbInfo::nick, u"旺旺名", 1, 100),
    recordfield::Text(u"地区", "provcity", &TTbInfo::provcity, u"地区", 2, 80),
    recordfield::Int(u"销量", "totalsold", &TTbInfo::totalsold, u"销量", 3, 50),
    recordfield::Int(u"宝贝数", "procnt", &TTbInfo::procnt, u"宝贝数", 4, 50),
    recordfield::Text(u"好评率", "goodratePercent", &TTbInfo::goodratePercent, u"好评率", 5, 60,
                      true),
    recordfield::Text(u"店铺地址", "shopUrl", &TTbInfo::shopUrl, nullptr, -1, 0),
    recordfield::Text(u"主营", "mainAuction", &TTbInfo::mainAuction, nullptr, -1, 0),
    recordfield::Text(u"店铺详情页", "userRateUrl", &TTbInfo::userRateUrl, nullptr, -1, 0),
    recordfield::Flag(u"是否天猫", "isTmall", &TTbInfo::isTmall, u"天猫", 6, 40),
    recordfield::Text(u"店铺等级", "shopRank", &TTbInfo::shopRank, u"店铺等级", 7, 60),
    recordfield::Flag(u"消费者保障", "shopxb", &TTbInfo::shopxb, u"加入消保", 9, 60),
    recordfield::Flag(u"金牌卖家", "shopjp", &TTbInfo::shopjp, u"金牌卖家", 8, 60),
    recordfield::Score(u"描述相符", "mas", "mg", &TTbInfo::mas, &TTbInfo::mg, u"描述相符", 10, 80),
    recordfield::Score(u"服务态度", "sas", "sg", &TTbInfo::sas, &TTbInfo::sg, u"服务态度", 11, 80),
    recordfield::Score(u"物流服务", "cas", "cg", &TTbInfo::cas, &TTbInfo::cg, u"物流服务", 12, 80),
    recordfield::Int(u"周好评", "weekok", &TTbInfo::weekok, u"一周内好评", 13, 80),
    recordfield::Int(u"周中评", "weeknormal", &TTbInfo::weeknormal, u"一周内中评", 14, 80),
    recordfield::Int(u"周差评", "weekbad", &TTbInfo::weekbad, u"一周内差评", 15, 80),
    recordfield::Int(u"月好评", "monthok", &TTbInfo::monthok, u"一月内好评", 16, 80),
    recordfield::Int(u"月中评", "monthnormal", &TTbInfo::monthnormal, u"一月内中评", 17, 80),
    recordfield::Int(u"月差评", "monthbad", &TTbInfo::monthbad, u"一月内差评", 18, 80),
    recordfield::Int(u"半年好评", "byearok", &TTbInfo::byearok, u"半年内好评", 19, 80),
    recordfield::Int(u"半年中评", "byearnormal", &TTbInfo::byearnormal, u"半年内中评", 20, 80),
    recordfield::Int(u"半年差评", "byearbad", &TTbInfo::byearbad, u"半年内差评", 21, 80),
    recordfield::Int(u"半年前好评", "yearok", &TTbInfo::yearok, u"半年前好评", 22, 80),
    recordfield::Int(u"半年前中评", "yearnormal", &TTbInfo::yearnormal, u"半年前中评", 23, 80),
    recordfield::Int(u"半年前差评", "yearbad", &TTbInfo::yearbad, u"半年前差评", 24, 80),
}};

// The table ends with the twelve review counts, read from a shop's rating page; the fields
// before them (the title first) come from the result page.
inline constexpr int ReviewCountFields = 12;
inline constexpr int FirstReviewCountField = RecordFieldCount - ReviewCountFields; // 0-based
static_assert(RecordFields[FirstReviewCountField].Int == &TTbInfo::weekok &&
              RecordFields[RecordFieldCount - 1].Int == &TTbInfo::yearbad);

// The field position (1-based) the result list's column shows, 0 for none.
constexpr int FieldOfListColumn(int column)
{
    for (int i = 0; i < RecordFieldCount; ++i)
        if (RecordFields[size_t(i)].ListColumn == column && column >= 0)
            return i + 1;
    return 0;
}

// The text the result list shows for field f of a record.
QString FieldText(const TRecordField &f, const TTbInfo &t);
