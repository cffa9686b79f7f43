#include "appicon.h"

#include <array>

using namespace Qt::StringLiterals;

QIcon AppIcon()
{
    // Rendered from packaging/qarvelo.svg at build time; the same files go into the
    // package's icon theme. A file per size keeps small sizes sharp without an SVG plugin.
    static const std::array kSizes{16, 22, 24, 32, 48, 64, 128, 256};
    QIcon icon;
    for (const int s : kSizes)
        icon.addFile(u":/icons/%1x%1/apps/qarvelo.png"_s.arg(s), QSize(s, s));
    return icon;
}
