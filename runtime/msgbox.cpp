#include "msgbox.h"

#include "global.h"

#include <QAbstractButton>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>

namespace {

int ShowBox(const QString &text, const QString &caption, int kind)
{
    QMessageBox::Icon icon = QMessageBox::Information;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    switch (kind) {
    case MSG_WARNING:
        icon = QMessageBox::Warning;
        break;
    case MSG_ERROR:
        icon = QMessageBox::Critical;
        break;
    case MSG_QUESTION:
    case MSG_QUESTION_CANCEL:
    case MSG_QUESTION_RESTORE:
        icon = QMessageBox::Question;
        buttons = QMessageBox::Ok | QMessageBox::Cancel;
        break;
    default:
        break;
    }
    // Not modal: the main window keeps serving collectors and the user while the box is
    // open, as a box without an owner does on the desktop.
    QPointer<QMessageBox> box = new QMessageBox(icon, caption, text, buttons);
    // Messages name keywords and pages of the site: their text is never markup.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box->setWindowModality(Qt::NonModal);
    if (kind == MSG_QUESTION || kind == MSG_QUESTION_CANCEL || kind == MSG_QUESTION_RESTORE)
        box->setEscapeButton(QMessageBox::Cancel);
    if (kind == MSG_QUESTION_CANCEL || kind == MSG_QUESTION_RESTORE)
        box->setDefaultButton(QMessageBox::Cancel);
    if (kind == MSG_QUESTION_RESTORE) {
        box->button(QMessageBox::Ok)->setText(QStringLiteral("从备份恢复"));
        box->button(QMessageBox::Cancel)->setText(QStringLiteral("只读打开"));
    }
    QEventLoop loop;
    int result = 0;
    QObject::connect(box, &QMessageBox::finished, &loop, [&](int) {
        result = box->clickedButton() == box->button(QMessageBox::Ok) ? ID_OK : ID_CANCEL;
        loop.quit();
    });
    box->show();
    box->raise();
    box->activateWindow();
    loop.exec();
    delete box;
    return result;
}

} // namespace

void UseMessageBoxes()
{
    SetMsgBoxShower(ShowBox);
}
