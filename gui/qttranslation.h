#pragma once
// Qt's own texts (standard buttons, the file dialog, the browser's menus) in Simplified
// Chinese, like the rest of the window.
class QCoreApplication;

// Installs Qt's Chinese catalogues from Qt's translations folder, or from "translations"
// beside the program where a copy ships its own. Returns false when the base catalogue is
// missing: Qt's texts then stay English.
bool LoadQtTranslations(QCoreApplication &app);
