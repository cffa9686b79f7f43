#pragma once
// The browser profile's own cookie file, read only to learn whether the browser has written
// a login's cookies to disk yet. The file is the browser's: it is opened read-only and never
// changed.
#include <QPair>
#include <QSet>
#include <QString>

// The (host, name) pairs of the cookies stored in file; none when it cannot be read (the
// browser has not made it yet, or holds it while it writes).
QSet<QPair<QString, QString>> CookiesInFile(const QString &file);
