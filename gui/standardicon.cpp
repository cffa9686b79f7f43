/*
 * Keeps icons in a static hash keyed by pixmap alone, whatever style later calls pass.
 */
#include "standardicon.h"

#include <QHash>

QIcon StandardIcon(const QStyle *style, QStyle::StandardPixmap icon)
{
    static QHash<int, QIcon> cache;
    auto it = cache.find(icon);
    if (it == cache.end())
        it = cache.insert(icon, style->standardIcon(icon));
    return *it;
}
