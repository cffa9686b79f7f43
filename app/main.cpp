#include "global.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Qarvelo V1.1"));
    QLabel w(QStringLiteral("Qarvelo V1.1"));
    w.setWindowTitle(QApplication::applicationName());
    w.resize(907, 564);
    w.show();
    return app.exec();
}
