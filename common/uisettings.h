#pragma once
// What the window remembers between starts (the export folder, the side bar's width): an
// INI file in the data folder, so that a portable copy carries it along and each user of
// an installed one has their own.
#include <QString>
#include <QVariant>

namespace UiSettings {

// The file, "qarvelo.ini" in GetDataPath().
QString FilePath();

QVariant Value(const QString &key, const QVariant &fallback = {});
void SetValue(const QString &key, const QVariant &value);

} // namespace UiSettings
