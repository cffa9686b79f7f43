// Qt's own dialogs speak the window's language once the program has loaded Qt's catalogues.
#include "qttranslation.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;

class TstQtTranslation : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void standardDialogsAreChinese();
};

void TstQtTranslation::standardDialogsAreChinese()
{
    QVERIFY(LoadQtTranslations(*QCoreApplication::instance()));

    // The buttons of every message box.
    QMessageBox box(QMessageBox::Question, u"提示"_s, u"?"_s,
                    QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Ok)->text(), u"确定"_s);
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), u"取消"_s);

    // The save dialog of the export, in Qt's own form as on a desktop without a native one.
    QFileDialog dlg;
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    auto *buttons = dlg.findChild<QDialogButtonBox *>();
    QVERIFY(buttons);
    QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), u"取消"_s);
    QStringList labels;
    for (const QLabel *l : dlg.findChildren<QLabel *>())
        labels << l->text();
    QVERIFY2(labels.contains(u"查找范围："_s), qPrintable(labels.join(u'|')));
    QVERIFY2(labels.contains(u"文件名称(&N)："_s) || labels.contains(u"文件名(&N)："_s),
             qPrintable(labels.join(u'|')));
}

QTEST_MAIN(TstQtTranslation)
#include "tst_qttranslation.moc"
