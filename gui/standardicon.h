#pragma once
// A style's standard icon, looked up once per program: the lookup goes through the icon
// theme and decodes its images, which a thousand keyword panels at start-up would
// otherwise each do again.
#include <QIcon>
#include <QStyle>

QIcon StandardIcon(const QStyle *style, QStyle::StandardPixmap icon);
