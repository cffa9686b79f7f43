/*
 * Builds the export dialog and checks the user's choices before it accepts them. Button3Click
 * settles the target path and keeps it in edtfile; Button2Click gathers the ticked fields and that
 * path into the public members, which hold the result once the dialog is accepted. Fields are
 * numbered from 1 in the box names and in the layout table, but from 0 in chk and arrInt, so code
 * that crosses between them shifts by one.
 */
#include "frmword.h"

#include "exportformat.h"
#include "global.h"
#include "uisettings.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QStandardPaths>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

const QString kFolderKey = u"export/folder"_s;

} // namespace

Tfmword::Tfmword(QWidget *parent) : QDialog(parent)
{
    setObjectName(u"fmword"_s);
    setWindowTitle(u"导出字段选择"_s);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);

    auto named = [](QWidget *w, const QString &name) {
        w->setObjectName(name);
        return w;
    };

    Label1 = new QLabel(u"保存路径："_s, this);
    edtfile = new QLineEdit(this);
    edtfile->setReadOnly(true);
    edtfile->setPlaceholderText(u"请点击右侧的按钮选择一个保存路径"_s);
    Button3 = new QPushButton(u"选择路径"_s, this);
    named(Label1, u"Label1"_s);
    named(edtfile, u"edtfile"_s);
    named(Button3, u"Button3"_s);

    GroupBox1 = new QGroupBox(u"选择要导出的字段"_s, this);
    named(GroupBox1, u"GroupBox1"_s);
    for (int i = 0; i < ExportFieldCount; ++i) {
        chk[i] = new QCheckBox(QString::fromUtf16(ExportFields[i].Title), GroupBox1);
        chk[i]->setChecked(true);
        // CollectSelection finds the boxes by these names, so the two must be changed together.
        named(chk[i], u"chk"_s + QString::number(i + 1));
    }
    GroupBox2 = new QFrame(GroupBox1);
    GroupBox2->setFrameShape(QFrame::HLine);
    GroupBox2->setFrameShadow(QFrame::Sunken);
    GroupBox2->setFixedHeight(3);
    named(GroupBox2, u"GroupBox2"_s);

    // Rows of the group box: the shop fields, a dividing line, the review counts.
    const int rows[][2] = {{1, 7},   {8, 12},  {13, 16}, {0, 0},
                           {17, 19}, {20, 22}, {23, 25}, {26, 28}};
    auto *boxes = new QVBoxLayout(GroupBox1);
    // Each pair is the first and last box number of a line, both included; {0, 0} stands for the
    // dividing line. The pairs cover boxes 1 to 28 once each, and a box left out would get no
    // place in the layout.
    for (const auto &r : rows) {
        if (r[0] == 0) {
            boxes->addWidget(GroupBox2);
            continue;
        }
        auto *line = new QHBoxLayout;
        for (int n = r[0]; n <= r[1]; ++n)
            line->addWidget(chk[n - 1]);
        line->addStretch();
        boxes->addLayout(line);
    }

    chkall = new QCheckBox(u"全选"_s, this);
    chkall->setChecked(true);
    Button2 = new QPushButton(u"开始导出"_s, this);
    Button1 = new QPushButton(u"取消"_s, this);
    named(chkall, u"chkall"_s);
    named(Button2, u"Button2"_s);
    named(Button1, u"Button1"_s);
    chkshown = new QCheckBox(u"只导出筛选结果"_s, this);
    named(chkshown, u"chkshown"_s);
    chkshown->hide();

    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(Label1);
    pathRow->addWidget(edtfile, 1);
    pathRow->addWidget(Button3);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addWidget(chkall);
    buttonRow->addWidget(chkshown);
    buttonRow->addStretch();
    buttonRow->addWidget(Button2);
    buttonRow->addWidget(Button1);
    auto *main = new QVBoxLayout(this);
    main->addLayout(pathRow);
    main->addWidget(GroupBox1, 1);
    main->addLayout(buttonRow);
    // Fixed at the size its contents need, which grows with the font and the scaling, so
    // that no caption is cut; never narrower than the classic 490.
    edtfile->setMinimumWidth(260);
    setMinimumWidth(490);
    main->setSizeConstraint(QLayout::SetFixedSize);
    // Enter opens the save dialog until a path is chosen, then starts the export.
    Button3->setDefault(true);

    SaveDialog1.DefaultExt = u"xls"_s;
    for (const TExportFormatInfo &f : ExportFormats)
        SaveDialog1.Filters << QString::fromUtf16(f.Filter);

    connect(Button3, &QPushButton::clicked, this, &Tfmword::Button3Click);
    connect(Button2, &QPushButton::clicked, this, &Tfmword::Button2Click);
    connect(Button1, &QPushButton::clicked, this, &Tfmword::Button1Click);
    // Works one way: unticking a single field leaves this box as it was.
    connect(chkall, &QCheckBox::clicked, this, &Tfmword::chkallClick);
}

void Tfmword::OfferShownOnly()
{
    // Without this call the box stays hidden and unticked, so a caller reading it gets the plain
    // full export.
    chkshown->setChecked(true);
    chkshown->show();
}

QString Tfmword::ExportFolder()
{
    const QString last = UiSettings::Value(kFolderKey).toString();
    // The remembered folder may have been deleted or its drive removed since; then the documents
    // folder is tried, and last the home folder.
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !docs.isEmpty() && QFileInfo(docs).isDir() ? docs : QDir::homePath();
}

QString Tfmword::ChosenFileName(const QString &typed, int filterIndex)
{
    if (ExportFormatOf(typed))
        return typed;
    // Keeps the index inside the table: -1 counts as 0, the .xls type.
    const int i = qBound(0, filterIndex, int(ExportFormats.size()) - 1);
    // With index 2, "shoes" becomes "shoes.csv" and "list.txt" becomes "list.txt.csv", since .txt
    // is not an export format.
    return WithExportExtension(typed, ExportFormats[i].Format);
}

void Tfmword::Button3Click()
{
    for (;;) {
        // Set anew on each round, because Execute replaces FileName with the chosen path. A
        // refused overwrite comes back here; cancelling the save dialog leaves the path in edtfile
        // unchanged.
        SaveDialog1.FileName = Keystr + u".xls"_s;
        SaveDialog1.Directory = ExportFolder();
        if (!SaveDialog1.Execute(this))
            return;
        const QString name = ChosenFileName(SaveDialog1.FileName, SaveDialog1.FilterIndex);
        // Tests the name after its extension is settled, which may differ from what was typed:
        // that is the file that would be overwritten.
        if (!QFileInfo::exists(name) ||
            ShowMsg(u"文件已存在，是否覆盖？"_s, u"提示"_s, MSG_QUESTION) != ID_CANCEL) {
            edtfile->setText(name);
            // Reached only for an accepted path, so a refused one does not change the remembered
            // folder.
            UiSettings::SetValue(kFolderKey, QFileInfo(name).absolutePath());
            Button2->setDefault(true);
            Button2->setFocus();
            return;
        }
    }
}

void Tfmword::CollectSelection()
{
    // The dialog stays open after a message, so this can run several times; each run starts from
    // nothing.
    strSelWord.clear();
    arrInt.fill(0);
    for (int n = 1; n <= ExportFieldCount; ++n) {
        auto *box = findChild<QCheckBox *>(u"chk"_s + QString::number(n));
        if (box && box->isChecked()) {
            // Box number n maps to slot n - 1: with only chk1 and chk3 ticked, arrInt starts 1, 0,
            // 1 and the rest is 0.
            arrInt[n - 1] = 1;
            JoinText(strSelWord, box->text(), u"\t"_s);
        }
    }
}

void Tfmword::Button2Click()
{
    CollectSelection();
    strFileName = edtfile->text();
    // With both the path and the fields missing, only the path is reported; the fields come up at
    // the next click.
    if (strFileName.isEmpty())
        ShowMsg(u"文件保存路径不能为空！"_s, u"提示"_s, MSG_INFO);
    else if (strSelWord.isEmpty())
        ShowMsg(u"请选择要导出的字段！"_s, u"提示"_s, MSG_INFO);
    else
        accept();
}

void Tfmword::Button1Click()
{
    reject();
}

void Tfmword::chkallClick()
{
    for (QCheckBox *box : chk)
        box->setChecked(chkall->isChecked());
}
