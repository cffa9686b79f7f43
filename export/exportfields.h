#pragma once
// The 28 export positions: the title each gets (also its check box's caption in the export
// dialog), the record column(s) it reads and how the value is written.
#include <QtGlobal>

#include <array>

enum class TFieldKind
{
    Text,    // the text as stored
    Integer, // the integer in decimal
    YesNo,   // 1 gives "是", anything else "否"
    Score,   // two text columns through "%s/%s"
};

struct TExportField
{
    const char16_t *Title;
    const char *Column;
    const char *Column2; // second column of a score pair, else nullptr
    TFieldKind Kind;
};

inline constexpr int ExportFieldCount = 28;

inline constexpr std::array<TExportField, ExportFieldCount> ExportFields{{
    {u"店铺名称", "title", nullptr, TFieldKind::Text},
    {u"旺旺名", "nick", nullptr, TFieldKind::Text},
    {u"地区", "provcity", nullptr, TFieldKind::Text},
    {u"销量", "totalsold", nullptr, TFieldKind::Integer},
    {u"宝贝数", "procnt", nullptr, TFieldKind::Integer},
    {u"好评率", "goodratePercent", nullptr, TFieldKind::Text},
    {u"店铺地址", "shopUrl", nullptr, TFieldKind::Text},
    {u"主营", "mainAuction", nullptr, TFieldKind::Text},
    {u"店铺详情页", "userRateUrl", nullptr, TFieldKind::Text},
    {u"是否天猫", "isTmall", nullptr, TFieldKind::YesNo},
    {u"店铺等级", "shopRank", nullptr, TFieldKind::Text},
    {u"消费者保障", "shopxb", nullptr, TFieldKind::YesNo},
    {u"金牌卖家", "shopjp", nullptr, TFieldKind::YesNo},
    {u"描述相符", "mas", "mg", TFieldKind::Score},
    {u"服务态度", "sas", "sg", TFieldKind::Score},
    {u"物流服务", "cas", "cg", TFieldKind::Score},
    {u"周好评", "weekok", nullptr, TFieldKind::Integer},
    {u"周中评", "weeknormal", nullptr, TFieldKind::Integer},
    {u"周差评", "weekbad", nullptr, TFieldKind::Integer},
    {u"月好评", "monthok", nullptr, TFieldKind::Integer},
    {u"月中评", "monthnormal", nullptr, TFieldKind::Integer},
    {u"月差评", "monthbad", nullptr, TFieldKind::Integer},
    {u"半年好评", "byearok", nullptr, TFieldKind::Integer},
    {u"半年中评", "byearnormal", nullptr, TFieldKind::Integer},
    {u"半年差评", "byearbad", nullptr, TFieldKind::Integer},
    {u"半年前好评", "yearok", nullptr, TFieldKind::Integer},
    {u"半年前中评", "yearnormal", nullptr, TFieldKind::Integer},
    {u"半年前差评", "yearbad", nullptr, TFieldKind::Integer},
}};

// The field selection: byte n-1 is 1 when position n is exported.
using TFieldSelection = std::array<quint8, ExportFieldCount>;
