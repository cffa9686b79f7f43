#pragma once
// The file formats an export can be written in. The file's extension decides the format;
// the export dialog makes the extension follow the type chosen in its save dialog.
#include <QString>

#include <array>
#include <optional>

enum class TExportFormat
{
    Xls,  // the bare record stream of text cells, code page 936, 65,536 rows a file
    Xlsx, // one sheet, numbers as numbers, Unicode
    Csv,  // UTF-8 with a byte-order mark, formula-safe
};

struct TExportFormatInfo
{
    TExportFormat Format;
    const char16_t *Ext;    // without the dot, lower case
    const char16_t *Filter; // one type of the save dialog, as QFileDialog takes it
};

// In the save dialog's order (and the enum's): .xls first, the default.
inline constexpr std::array<TExportFormatInfo, 3> ExportFormats{{
    {TExportFormat::Xls, u"xls", u"xls文件 (*.xls)"},
    {TExportFormat::Xlsx, u"xlsx", u"xlsx文件 (*.xlsx)"},
    {TExportFormat::Csv, u"csv", u"csv文件 (*.csv)"},
}};

// The format the file name's extension names (letter case ignored); none for any other.
std::optional<TExportFormat> ExportFormatOf(const QString &fileName);

// fileName ending in the format's extension: kept when it does, another format's extension
// replaced, otherwise added.
QString WithExportExtension(const QString &fileName, TExportFormat format);

static_assert(ExportFormats[size_t(TExportFormat::Xls)].Format == TExportFormat::Xls &&
              ExportFormats[size_t(TExportFormat::Xlsx)].Format == TExportFormat::Xlsx &&
              ExportFormats[size_t(TExportFormat::Csv)].Format == TExportFormat::Csv);
