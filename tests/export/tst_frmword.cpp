// The export dialog: its boxes and "全选", the path chooser with the overwrite question,
// the two input messages and the selection it hands on.
#include "frmword.h"
#include "global.h"
#include "testsupport.h"

#include "uisettings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Drives Tfmword by clicks, keys and direct calls and checks what it shows and hands on, without
// running an export. A hook on TSaveDialog plays the user's answer in the save dialog, and a
// MsgBoxRecorder collects the messages and supplies their answers. A press of Button3 brings the
// hook's path into edtfile; a press of Button2 then checks the path and the boxes and fills
// strFileName, strSelWord and arrInt before accepting. The tests share one temporary folder and
// one settings file, so a test that depends on a file or setting being present or absent arranges
// that itself.
class TstFrmword : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this after each test function and each data row. The hooks refer to locals of
    // the test that set them, so one left installed could be called after those are gone.
    void cleanup() { TSaveDialog::SetHook({}); }
    void layoutAndStartState();
    void chkallChecksAndUnchecksAll();
    void inputMessages();
    void selectionInBoxOrder();
    void pathChooser_data();
    void pathChooser();
    void cancelAndCloseBox();
    void saveTypes_data();
    void saveTypes();
    void folderRememberedAcrossStarts();
    void enterStartsOnceAPathIsChosen();

private:
    TempAppDir appDir; // the remembered folder goes to its data folder
    // Lives as long as the test object, so files made by one test or data row are still there for
    // the next.
    QTemporaryDir dir;
};

void TstFrmword::layoutAndStartState()
{
    Tfmword fm;
    QCOMPARE(fm.windowTitle(), u"导出字段选择"_s);
    fm.show();
    // The width and geometry checks below need a window that has been shown and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(&fm));
    // Fixed at what its contents need, at least the classic width: no caption is cut.
    QCOMPARE(fm.minimumSize(), fm.maximumSize());
    QVERIFY(fm.width() >= 490);
    QVERIFY(fm.edtfile->isReadOnly());
    QCOMPARE(fm.edtfile->placeholderText(), u"请点击右侧的按钮选择一个保存路径"_s);
    QCOMPARE(fm.Label1->text(), u"保存路径："_s);
    QCOMPARE(fm.Button3->text(), u"选择路径"_s);
    QCOMPARE(fm.Button2->text(), u"开始导出"_s);
    QCOMPARE(fm.Button1->text(), u"取消"_s);
    QCOMPARE(fm.GroupBox1->title(), u"选择要导出的字段"_s);
    QCOMPARE(fm.chkall->text(), u"全选"_s);
    QVERIFY(fm.chkall->isChecked());
    // In box order: the caption at index n - 1 belongs to the box named chk followed by n, so chk3
    // is 地区.
    const QStringList captions{u"店铺名称"_s,   u"旺旺名"_s,     u"地区"_s,       u"销量"_s,
                               u"宝贝数"_s,     u"好评率"_s,     u"店铺地址"_s,   u"主营"_s,
                               u"店铺详情页"_s, u"是否天猫"_s,   u"店铺等级"_s,   u"消费者保障"_s,
                               u"金牌卖家"_s,   u"描述相符"_s,   u"服务态度"_s,   u"物流服务"_s,
                               u"周好评"_s,     u"周中评"_s,     u"周差评"_s,     u"月好评"_s,
                               u"月中评"_s,     u"月差评"_s,     u"半年好评"_s,   u"半年中评"_s,
                               u"半年差评"_s,   u"半年前好评"_s, u"半年前中评"_s, u"半年前差评"_s};
    for (int n = 1; n <= 28; ++n) {
        auto *box = fm.findChild<QCheckBox *>(u"chk%1"_s.arg(n));
        QVERIFY(box);
        QCOMPARE(box->text(), captions.at(n - 1));
        QVERIFY(box->isChecked());
    }
    // A widget that is no QFrame casts to null and so does not match GroupBox2; the loop skips
    // hidden widgets and that one frame.
    for (QWidget *w : fm.findChildren<QWidget *>()) {
        if (!w->isVisible() || qobject_cast<QFrame *>(w) == fm.GroupBox2)
            continue;
        // A width below the size hint would cut the caption; the message gives the object name, as
        // the loop itself does not tell which widget failed.
        if (qobject_cast<QCheckBox *>(w) || qobject_cast<QPushButton *>(w) ||
            qobject_cast<QLabel *>(w))
            QVERIFY2(w->width() >= w->sizeHint().width(), qPrintable(w->objectName()));
    }
    // The dividing line sits between the shop fields and the review counts.
    QVERIFY(fm.chk[15]->geometry().bottom() <= fm.GroupBox2->geometry().top());
    // The array counts from 0: chk[15] is the sixteenth box, 物流服务, and chk[16] is 周好评, the first
    // of the review counts.
    QVERIFY(fm.GroupBox2->geometry().bottom() <= fm.chk[16]->geometry().top());
}

void TstFrmword::chkallChecksAndUnchecksAll()
{
    Tfmword fm;
    fm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fm));
    // Starts from a mixed state. If 全选 merely flipped each box, this one would come back checked
    // after the first click. The click must also turn chkall off, so clearing a single box has to
    // leave chkall itself checked.
    fm.chk[4]->setChecked(false);
    QTest::mouseClick(fm.chkall, Qt::LeftButton);
    QVERIFY(!fm.chkall->isChecked());
    for (QCheckBox *b : fm.chk)
        QVERIFY(!b->isChecked());
    QTest::mouseClick(fm.chkall, Qt::LeftButton);
    for (QCheckBox *b : fm.chk)
        QVERIFY(b->isChecked());
}

void TstFrmword::inputMessages()
{
    MsgBoxRecorder boxes;
    Tfmword fm;
    fm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fm));
    QTest::mouseClick(fm.chkall, Qt::LeftButton); // nothing checked

    // The path test comes first, even with no box checked.
    QTest::mouseClick(fm.Button2, Qt::LeftButton);
    QCOMPARE(boxes.texts(), QStringList{u"文件保存路径不能为空！"_s});
    QCOMPARE(boxes.boxes().at(0).caption, u"提示"_s);
    QCOMPARE(boxes.boxes().at(0).kind, int(MSG_INFO));
    QVERIFY(fm.isVisible());

    // Forgets the first message, so that the next comparison sees just what the second press
    // brings.
    boxes.clear();
    // Read-only keeps the user from typing but not the code from setting text, so the test can
    // fill in a path without the save dialog.
    fm.edtfile->setText(dir.filePath(u"a.xls"_s));
    QTest::mouseClick(fm.Button2, Qt::LeftButton);
    QCOMPARE(boxes.texts(), QStringList{u"请选择要导出的字段！"_s});
    QCOMPARE(boxes.boxes().at(0).kind, int(MSG_INFO));
    QVERIFY(fm.isVisible());
    // A new QDialog already has the result Rejected, so it is the visibility check above that
    // shows the dialog stayed open.
    QCOMPARE(fm.result(), int(QDialog::Rejected));

    // The state stays; checking a box and pressing again accepts.
    boxes.clear();
    QTest::mouseClick(fm.chk[2], Qt::LeftButton);
    QTest::mouseClick(fm.Button2, Qt::LeftButton);
    QVERIFY(boxes.texts().isEmpty());
    QCOMPARE(fm.result(), int(QDialog::Accepted));
    QVERIFY(!fm.isVisible());
    QCOMPARE(fm.strFileName, dir.filePath(u"a.xls"_s));
    // One checked box gives its title alone, with no tab before or after it.
    QCOMPARE(fm.strSelWord, u"地区"_s);
}

void TstFrmword::selectionInBoxOrder()
{
    MsgBoxRecorder boxes;
    Tfmword fm;
    // Any text that is not empty gets past the path test; the dialog need not be shown, as
    // Button2Click is called directly.
    fm.edtfile->setText(u"/x/y.xls"_s);
    fm.Button2Click();
    const QStringList titles = fm.strSelWord.split(u'\t');
    QCOMPARE(titles.size(), 28);
    QCOMPARE(titles.first(), u"店铺名称"_s);
    QCOMPARE(titles.last(), u"半年前差评"_s);
    // Looks at neighbours in the middle of the list as well as its ends: 半年好评 is at index 22 and
    // 半年中评 at 23. The search compares whole titles, so 半年前好评 is not mistaken for 半年好评.
    QCOMPARE(titles.indexOf(u"半年好评"_s) + 1, titles.indexOf(u"半年中评"_s));
    TFieldSelection all;
    all.fill(1);
    QCOMPARE(fm.arrInt, all);

    // Rebuilt from the boxes at every press.
    for (QCheckBox *b : fm.chk)
        b->setChecked(false);
    // Checked in the order 28, 1, 14, while the titles are expected as 1, 14, 28: the box order
    // counts, not the order of checking.
    fm.chk[27]->setChecked(true);
    fm.chk[0]->setChecked(true);
    fm.chk[13]->setChecked(true);
    fm.Button2Click();
    QCOMPARE(fm.strSelWord, u"店铺名称\t描述相符\t半年前差评"_s);
    // The empty braces set every entry to 0, so the comparison also proves that nothing is left of
    // the 28 fields from the first press.
    TFieldSelection some{};
    some[0] = some[13] = some[27] = 1;
    QCOMPARE(fm.arrInt, some);
    QVERIFY(boxes.texts().isEmpty());
}

void TstFrmword::pathChooser_data()
{
    // One entry for each time the save dialog is expected to open, which the test compares with
    // the number of proposals.
    QTest::addColumn<QStringList>("dialogAnswers"); // "" cancels the save dialog
    QTest::addColumn<QList<int>>("questionAnswers");
    QTest::addColumn<QString>("expected"); // the path field afterwards
    QTest::addColumn<int>("questions");

    QTest::addRow("cancel keeps the field")
        << QStringList{QString()} << QList<int>{} << u"old"_s << 0;
    QTest::addRow("new file") << QStringList{u"new.xls"_s} << QList<int>{} << u"new.xls"_s << 0;
    QTest::addRow("existing, overwrite")
        << QStringList{u"exists.xls"_s} << QList<int>{ID_OK} << u"exists.xls"_s << 1;
    QTest::addRow("existing, no, then cancel")
        << QStringList{u"exists.xls"_s, QString()} << QList<int>{ID_CANCEL} << u"old"_s << 1;
    // Two refusals in a row: the dialog opens three times and the question comes twice, since
    // new.xls does not exist.
    QTest::addRow("existing, no, then another")
        << QStringList{u"exists.xls"_s, u"exists.xls"_s, u"new.xls"_s}
        << QList<int>{ID_CANCEL, ID_CANCEL} << u"new.xls"_s << 2;
}

void TstFrmword::pathChooser()
{
    QFETCH(QStringList, dialogAnswers);
    QFETCH(QList<int>, questionAnswers);
    QFETCH(QString, expected);
    QFETCH(int, questions);

    {
        // Opening for writing creates the file, and the end of the block closes it before the
        // dialog looks for it.
        QFile f(dir.filePath(u"exists.xls"_s));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // Were it there, choosing it would bring a question that the rows do not count.
    QFile::remove(dir.filePath(u"new.xls"_s));
    // An empty name has to stay empty to mean cancel; joined to the folder it would become a path.
    auto full = [&](const QString &name) { return name.isEmpty() ? name : dir.filePath(name); };

    MsgBoxRecorder boxes;
    for (int a : questionAnswers)
        boxes.queueAnswer(a);
    QStringList proposals;
    int next = 0;
    TSaveDialog::SetHook([&](const QString &proposed) {
        proposals << proposed;
        // Once the answers run out the hook cancels, so a dialog that asks too often ends in a
        // failed comparison instead of an endless loop.
        return next < dialogAnswers.size() ? full(dialogAnswers.at(next++)) : QString();
    });

    Tfmword fm;
    fm.Keystr = u"连衣裙"_s;
    fm.edtfile->setText(u"old"_s);
    QTest::mouseClick(fm.Button3, Qt::LeftButton);

    // The text "old" is a marker put in above and not a file in the folder, so it is compared as
    // it stands.
    QCOMPARE(fm.edtfile->text(), expected == u"old"_s ? u"old"_s : full(expected));
    // After a refused overwrite the dialog proposes the keyword again, not the name just refused.
    QCOMPARE(proposals, QStringList(dialogAnswers.size(), u"连衣裙.xls"_s));
    QCOMPARE(boxes.boxes().size(), questions);
    for (const auto &b : boxes.boxes()) {
        QCOMPARE(b.text, u"文件已存在，是否覆盖？"_s);
        QCOMPARE(b.caption, u"提示"_s);
        QCOMPARE(b.kind, int(MSG_QUESTION));
    }
    QCOMPARE(fm.SaveDialog1.DefaultExt, u"xls"_s);
}

void TstFrmword::cancelAndCloseBox()
{
    Tfmword a;
    a.show();
    QVERIFY(QTest::qWaitForWindowExposed(&a));
    QTest::mouseClick(a.Button1, Qt::LeftButton);
    QCOMPARE(a.result(), int(QDialog::Rejected));
    QVERIFY(!a.isVisible());

    Tfmword b;
    // With a path filled in and all boxes checked, Button2 would accept; the close box must still
    // reject.
    b.edtfile->setText(u"/x/y.xls"_s);
    b.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b));
    b.close();
    QCOMPARE(b.result(), int(QDialog::Rejected));
}

void TstFrmword::saveTypes_data()
{
    // Index into SaveDialog1.Filters: 0 is xls, 1 is xlsx and 2 is csv.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("questions");
    QTest::addRow("xls") << 0 << u"a"_s << u"a.xls"_s << 0;
    QTest::addRow("xlsx") << 1 << u"a"_s << u"a.xlsx"_s << 0;
    QTest::addRow("csv") << 2 << u"a"_s << u"a.csv"_s << 0;
    // The extension is recognised in any case and keeps the spelling typed.
    QTest::addRow("own extension kept") << 1 << u"a.XLSX"_s << u"a.XLSX"_s << 0;
    // A known extension typed decides over the chosen type.
    QTest::addRow("typed .xlsx, csv chosen") << 2 << u"a.xlsx"_s << u"a.xlsx"_s << 0;
    QTest::addRow("typed .csv, xls chosen") << 0 << u"a.csv"_s << u"a.csv"_s << 0;
    QTest::addRow("typed .xls, xlsx chosen") << 1 << u"a.Xls"_s << u"a.Xls"_s << 0;
    QTest::addRow("unknown extension kept") << 2 << u"a.b"_s << u"a.b.csv"_s << 0;
    // The part after the dot is "2", which is none of the three types, so the chosen one is added
    // and the name keeps its dot.
    QTest::addRow("dot in the name") << 1 << u"v1.2"_s << u"v1.2.xlsx"_s << 0;
    // The overwrite question is about the name the file will get.
    QTest::addRow("existing after the extension") << 0 << u"exists"_s << u"exists.xls"_s << 1;
}

void TstFrmword::saveTypes()
{
    QFETCH(int, type);
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    QFETCH(int, questions);
    {
        QFile f(dir.filePath(u"exists.xls"_s));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // No answer is queued, yet the row with the existing file expects its path in the field, so it
    // relies on the recorder accepting by default.
    MsgBoxRecorder boxes;
    TSaveDialog::SetTypedHook([&](const QString &, int *index) {
        *index = type;
        return dir.filePath(typed);
    });
    Tfmword fm;
    fm.Keystr = u"连衣裙"_s;
    // .xls first, the default; the three types in this order.
    QCOMPARE(fm.SaveDialog1.Filters,
             (QStringList{u"xls文件 (*.xls)"_s, u"xlsx文件 (*.xlsx)"_s, u"csv文件 (*.csv)"_s}));
    QTest::mouseClick(fm.Button3, Qt::LeftButton);
    QCOMPARE(fm.edtfile->text(), dir.filePath(expected));
    // The folder holds exists.xls but no file called exists, so a test of the name as typed would
    // ask nothing and the last row would fail.
    QCOMPARE(boxes.boxes().size(), questions);
}

void TstFrmword::folderRememberedAcrossStarts()
{
    QString opened;
    // This file is not created, so no overwrite question comes up; the test has no recorder to
    // answer one.
    QString answer = dir.filePath(u"sub/x.csv"_s);
    // The folder has to be real, because a remembered folder that does not exist is passed over,
    // as the end of this test shows.
    QVERIFY(QDir().mkpath(dir.filePath(u"sub"_s)));
    TSaveDialog::SetHook([&](const QString &) { return answer; });
    // Other tests choose paths too, and a folder remembered from them would hide the first-start
    // default.
    QFile::remove(UiSettings::FilePath()); // as on the first start
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString first = QFileInfo(docs).isDir() ? docs : QDir::homePath();
    {
        Tfmword fm;
        fm.Keystr = u"k"_s;
        // The first time: the documents folder (or home where there is none).
        QCOMPARE(Tfmword::ExportFolder(), first);
        fm.Button3Click();
        QCOMPARE(fm.edtfile->text(), answer);
    }
    // A new dialog, as after a restart: the settings file holds the folder.
    QVERIFY(QFile::exists(UiSettings::FilePath()));
    Tfmword fm;
    fm.Keystr = u"k"_s;
    TSaveDialog::SetHook([&](const QString &) {
        // Read while the save dialog is being opened, which is when its starting folder matters;
        // the empty answer then cancels.
        opened = fm.SaveDialog1.Directory;
        return QString();
    });
    fm.Button3Click();
    QCOMPARE(opened, dir.filePath(u"sub"_s));
    // A remembered folder that is gone: the documents folder again.
    QVERIFY(QDir(dir.filePath(u"sub"_s)).removeRecursively());
    // The settings named this folder a moment ago and it was used, so its existence is tested at
    // the call and not just when it is stored.
    QCOMPARE(Tfmword::ExportFolder(), first);
}

void TstFrmword::enterStartsOnceAPathIsChosen()
{
    MsgBoxRecorder boxes;
    int dialogs = 0;
    TSaveDialog::SetHook([&](const QString &) {
        ++dialogs;
        // The file is not created, so the choice brings no overwrite question and the recorder can
        // be expected to stay empty.
        return dir.filePath(u"enter.xls"_s);
    });
    Tfmword fm;
    fm.Keystr = u"k"_s;
    fm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fm));
    // No path yet: Enter opens the save dialog.
    QTest::keyClick(&fm, Qt::Key_Return);
    QCOMPARE(dialogs, 1);
    QCOMPARE(fm.edtfile->text(), dir.filePath(u"enter.xls"_s));
    QVERIFY(fm.isVisible());
    // Now Enter starts the export.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &fm,
                    Qt::Key_Return);
    // Still 1: the second Enter went to the start button and did not open the save dialog again.
    QCOMPARE(dialogs, 1);
    QCOMPARE(fm.result(), int(QDialog::Accepted));
    QVERIFY(boxes.texts().isEmpty());
}

// Supplies the main function and the QApplication that widgets need. The include after it brings
// in the moc output, needed because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TstFrmword)
#include "tst_frmword.moc"
