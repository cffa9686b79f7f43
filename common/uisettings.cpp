/*
 * Reads and writes single settings through a QSettings object made anew for each call, so nothing
 * is cached here between calls.
 */
#include "uisettings.h"

#include "datapath.h"

#include <QSettings>

using namespace Qt::StringLiterals;

namespace UiSettings {

QString FilePath()
{
    return GetDataPath() + u"qarvelo.ini"_s;
}

QVariant Value(const QString &key, const QVariant &fallback)
{
    return QSettings(FilePath(), QSettings::IniFormat).value(key, fallback);
}

void SetValue(const QString &key, const QVariant &value)
{
    // Its destructor writes the change to the file.
    QSettings s(FilePath(), QSettings::IniFormat);
    s.setValue(key, value);
}

} // namespace UiSettings
