#pragma once
// Tfmword: the export dialog. The user picks the fields to export (28 boxes, "全选") and
// the target file; "开始导出" accepts when both are given.
#include "exportfields.h"
#include "savedialog.h"

#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

class Tfmword : public QDialog
{
    Q_OBJECT
public:
    explicit Tfmword(QWidget *parent = nullptr);

    QString Keystr;      // the keyword; gives the proposed file name
    QString strSelWord;  // titles of the checked boxes in box order, tab-separated
    QString strFileName; // the chosen path
    TFieldSelection arrInt{};

    QLabel *Label1;
    QLineEdit *edtfile;
    QPushButton *Button3;
    QGroupBox *GroupBox1;
    QCheckBox *chk[ExportFieldCount]; // chk1 .. chk28
    QFrame *GroupBox2;
    QCheckBox *chkall;
    QPushButton *Button2;
    QPushButton *Button1;
    TSaveDialog SaveDialog1;
    QCheckBox *chkshown; // "只导出筛选结果"; hidden unless offered

    // The result list is narrowed or sorted: offer to export only what it shows, ticked.
    void OfferShownOnly();

    // The folder the save dialog opens in: the one last chosen (remembered across starts),
    // else the user's documents folder.
    static QString ExportFolder();
    // The name the file gets: a known extension typed in the save dialog decides the
    // format; any other name gets the chosen type's extension.
    static QString ChosenFileName(const QString &typed, int filterIndex);

    void Button3Click(); // "选择路径"
    void Button2Click(); // "开始导出"
    void Button1Click(); // "取消"
    void chkallClick();  // "全选"

private:
    void CollectSelection();
};
