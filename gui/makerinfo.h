#pragma once
// The maker's page and support number shown in the main window.
#include <QString>

inline const QString kMakerName = QStringLiteral("Qarvelo");
inline const QString kMakerUrl = QStringLiteral("https://qarvelo.example/");
inline const QString kSupportQQ = QStringLiteral("800000000");
