/*
 * Ties file names to export formats through the ExportFormats table; it works on the name's text
 * alone and never touches the disk.
 */
#include "exportformat.h"

std::optional<TExportFormat> ExportFormatOf(const QString &fileName)
{
    for (const TExportFormatInfo &f : ExportFormats)
        if (fileName.endsWith(u'.' + QString::fromUtf16(f.Ext), Qt::CaseInsensitive))
            return f.Format;
    return std::nullopt;
}

QString WithExportExtension(const QString &fileName, TExportFormat format)
{
    // Another format's extension is replaced: the chosen type decides.
    QString name = fileName;
    if (const auto now = ExportFormatOf(name)) {
        if (*now == format)
            return name;
        // The extra 1 is the dot: "a.xlsx" wanted as Csv loses five characters and becomes
        // "a.csv".
        name.chop(QStringView(ExportFormats[size_t(*now)].Ext).size() + 1);
    }
    return name + u'.' + QString::fromUtf16(ExportFormats[size_t(format)].Ext);
}
