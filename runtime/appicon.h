#pragma once
// Qarvelo's own icon, for every window and the tray.
#include <QIcon>

// The icon at each of its drawn sizes (16 to 256 pixels).
QIcon AppIcon();
