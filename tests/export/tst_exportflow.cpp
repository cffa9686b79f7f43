// The export flow as the user drives it: the dialog over a real collection, its messages,
// "全选", a chosen subset exported with its titles, and the export's row in the window
// (its label, bar and 取消), shown from the moment the dialog closes until the end.
#include "exportdialogtest.h"
#include "exportfaults.h"
#include "exportfixture.h"
#include "exportflow.h"
#include "exportformat.h"
#include "exportprogress.h"
#include "exporttestutil.h"
#include "frmword.h"
#include "global.h"
#include "tablereaders.h"
#include "testdb.h"

#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

class TstExportFlow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        TSaveDialog::SetHook({});
        TExportProgress::SetFolderOpener({});
    }
    void unknownKeywordShowsNothing();
    void cancelExportsNothing();
    void subsetWithTitlesAndProgressBar();
    void chosenTypeDecidesTheFormat_data();
    void chosenTypeDecidesTheFormat();
    void cancelLeavesNoFile_data();
    void cancelLeavesNoFile();
    void keywordWithoutRecords();
    void faultIsReported_data();
    void faultIsReported();
    void readFailureIsReported();

private:
    QTemporaryDir out;
};

void TstExportFlow::unknownKeywordShowsNothing()
{
    ExportDb db;
    QWidget window;
    bool shown = false;
    WhenDialogShows(&window, [&](Tfmword *fm) {
        shown = true;
        fm->reject();
    });
    QVERIFY(!ExportRecords(&window, *TestDb(), *db.keys, nullptr, u"没有这个词"_s));
    QVERIFY(!shown);
}

void TstExportFlow::cancelExportsNothing()
{
    ExportDb db;
    db.Add(MakeShop(1));
    QWidget window;
    window.show();
    const QString file = out.filePath(u"cancel.xls"_s);
    TSaveDialog::SetHook([&](const QString &) { return file; });
    for (int way = 0; way < 2; ++way) {
        WhenDialogShows(&window, [way](Tfmword *fm) {
            fm->Button3Click();
            if (way == 0)
                QTest::mouseClick(fm->Button1, Qt::LeftButton);
            else
                fm->close(); // the close box
        });
        QVERIFY(!ExportRecords(&window, *TestDb(), *db.keys, nullptr, u"连衣裙"_s));
        QVERIFY(!window.findChild<Tfmword *>()); // freed
    }
    QVERIFY(!QFile::exists(file));
}

void TstExportFlow::subsetWithTitlesAndProgressBar()
{
    ExportDb db;
    QList<TTbInfo> shops;
    for (int i = 1; i <= 40; ++i) {
        shops << MakeShop(i);
        db.Add(shops.last());
    }

    // A stand-in for the main window: some content with the export rows under it.
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QWidget(&window), 1);
    auto *panel = new TExportPanel(&window);
    layout->addWidget(panel);
    window.resize(600, 400);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QStringList opened;
    TExportProgress::SetFolderOpener([&](const QString &folder) { opened << folder; });

    MsgBoxRecorder boxes;
    const QString file = out.filePath(u"连衣裙.xls"_s);
    QStringList proposals;
    TSaveDialog::SetHook([&](const QString &proposed) {
        proposals << proposed;
        return file;
    });
    const QList<int> chosen{2, 6, 10, 15, 26};
    WhenDialogShows(&window, [&](Tfmword *fm) {
        QTest::mouseClick(fm->Button2, Qt::LeftButton); // no path yet
        QTest::mouseClick(fm->chkall, Qt::LeftButton);  // all off
        QTest::mouseClick(fm->Button3, Qt::LeftButton);
        QTest::mouseClick(fm->Button2, Qt::LeftButton); // no field
        for (int n : chosen)
            QTest::mouseClick(fm->chk[n - 1], Qt::LeftButton);
        QTest::mouseClick(fm->Button2, Qt::LeftButton);
    });

    // The proposed file name is the keyword.
    QVERIFY(ExportRecords(&window, *TestDb(), *db.keys, panel, u"连衣裙"_s));
    QVERIFY(!window.findChild<Tfmword *>());
    QCOMPARE(proposals, QStringList{u"连衣裙.xls"_s});
    QCOMPARE(boxes.texts(), (QStringList{u"文件保存路径不能为空！"_s, u"请选择要导出的字段！"_s}));

    // The row is there as soon as the dialog has closed, before the writer reports.
    QCOMPARE(panel->Running().size(), 1);
    TExportProgress *row = panel->Running().first();
    QVERIFY(panel->isVisible());
    QVERIFY(row->pro->isVisible());
    QCOMPARE(row->lblexport->text(), u"正在导出“连衣裙”到 连衣裙.xls"_s);
    QCOMPARE(row->btncancel->text(), u"取消"_s);
    QCOMPARE(window.size(), QSize(600, 400));

    // The window goes on serving while the export runs; its reports arrive afterwards.
    QTRY_VERIFY_WITH_TIMEOUT(panel->Running().isEmpty(), 20000);
    QVERIFY(!panel->isVisible());
    QCOMPARE(window.size(), QSize(600, 400));
    QTRY_COMPARE_WITH_TIMEOUT(boxes.texts().size(), 3, 5000);
    // The end names the file and offers its folder (answered OK here).
    QCOMPARE(boxes.texts().last(), u"导出完毕！\n文件：%1\n\n是否打开文件所在的文件夹？"_s.arg(
                                       QDir::toNativeSeparators(file)));
    QCOMPARE(boxes.boxes().last().kind, int(MSG_QUESTION));
    QCOMPARE(boxes.boxes().last().caption, u"提示"_s);
    QCOMPARE(opened, QStringList{QFileInfo(file).absolutePath()});

    QString error;
    const QList<QStringList> rows = ReadWithXlrd(file, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(rows.size(), 41);
    QCOMPARE(rows.at(0), TitleLine(chosen).split(u'\t'));
    for (int r = 0; r < 40; ++r) {
        QStringList expected;
        for (int n : chosen)
            expected << Expected(shops.at(r), n);
        QCOMPARE(rows.at(r + 1), expected);
    }
}

void TstExportFlow::chosenTypeDecidesTheFormat_data()
{
    QTest::addColumn<int>("type"); // in the save dialog's list
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QByteArray>("starts");
    const QByteArray xls = QByteArray::fromHex("09080800");
    const QByteArray xlsx("PK\x03\x04");
    const QByteArray csv("\xEF\xBB\xBF");
    // No extension typed: the chosen type's.
    QTest::addRow("a, xls") << 0 << u"a"_s << u"a.xls"_s << xls;
    QTest::addRow("b, xlsx") << 1 << u"b"_s << u"b.xlsx"_s << xlsx;
    QTest::addRow("c, csv") << 2 << u"c"_s << u"c.csv"_s << csv;
    // A known extension typed decides, whatever type is chosen.
    QTest::addRow("d.csv, xls") << 0 << u"d.csv"_s << u"d.csv"_s << csv;
    QTest::addRow("e.xls, csv") << 2 << u"e.xls"_s << u"e.xls"_s << xls;
    QTest::addRow("f.XLSX, xls") << 0 << u"f.XLSX"_s << u"f.XLSX"_s << xlsx;
    QTest::addRow("g.xlsx, csv") << 2 << u"g.xlsx"_s << u"g.xlsx"_s << xlsx;
    // Any other extension gets the chosen type's added.
    QTest::addRow("h.txt, csv") << 2 << u"h.txt"_s << u"h.txt.csv"_s << csv;
    QTest::addRow("i.xl, xlsx") << 1 << u"i.xl"_s << u"i.xl.xlsx"_s << xlsx;
    QTest::addRow("xlsx, folder gone") << 1 << u"gone/d"_s << u"gone/d.xlsx"_s << QByteArray();
}

// The name typed and the type chosen in the save dialog give the file its name and its
// writer; a write that fails says so and names the file.
void TstExportFlow::chosenTypeDecidesTheFormat()
{
    QFETCH(int, type);
    QFETCH(QString, typed);
    QFETCH(QString, written);
    QFETCH(QByteArray, starts);
    ExportDb db;
    QList<TTbInfo> shops;
    for (int i = 1; i <= 3; ++i) {
        shops << MakeShop(i);
        db.Add(shops.last());
    }
    QWidget window;
    auto *panel = new TExportPanel(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    TExportProgress::SetFolderOpener([](const QString &) {});
    MsgBoxRecorder boxes;
    QTemporaryDir folder;
    TSaveDialog::SetTypedHook([&](const QString &, int *index) {
        *index = type;
        return folder.filePath(typed);
    });
    WhenDialogShows(&window, [&](Tfmword *fm) {
        QTest::mouseClick(fm->Button3, Qt::LeftButton);
        QTest::mouseClick(fm->Button2, Qt::LeftButton);
    });
    QVERIFY(ExportRecords(&window, *TestDb(), *db.keys, panel, u"连衣裙"_s));
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts().isEmpty(), 60000);

    const QString path = folder.filePath(written);
    QFile f(path);
    if (starts.isEmpty()) {
        QVERIFY(!f.exists());
        QVERIFY(boxes.texts().last().startsWith(u"导出失败"_s));
        QVERIFY(boxes.texts().last().contains(QDir::toNativeSeparators(path)));
        return;
    }
    QVERIFY(boxes.texts().last().startsWith(u"导出完毕！"_s));
    QVERIFY(boxes.texts().last().contains(QDir::toNativeSeparators(path)));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{written});
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().startsWith(starts));
    if (starts.startsWith("PK")) {
        const XlsxSheet sheet = ReadXlsx(path);
        QVERIFY2(sheet.error.isEmpty(), qPrintable(sheet.error));
        QCOMPARE(sheet.sheets, QStringList{u"连衣裙"_s});
        QCOMPARE(sheet.rowCount, 4);
        QCOMPARE(sheet.rows[3].toArray().at(0).toArray().at(1).toString(), shops[2].title);
    }
}

void TstExportFlow::cancelLeavesNoFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addRow("xls") << u"big.xls"_s;
    QTest::addRow("xlsx") << u"big.xlsx"_s;
    QTest::addRow("csv") << u"big.csv"_s;
}

// 取消 during the writing: the writer stops at its next report, and neither the chosen
// file nor a temporary one stays behind; no end message comes.
void TstExportFlow::cancelLeavesNoFile()
{
    QFETCH(QString, name);
    ExportDb db;
    TestDb()->Exec(u"begin"_s); // one commit for the lot
    for (int i = 1; i <= 3000; ++i)
        db.Add(MakeShop(i));
    TestDb()->Exec(u"commit"_s);
    QWidget window;
    auto *panel = new TExportPanel(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    MsgBoxRecorder boxes;
    QTemporaryDir folder;
    TSaveDialog::SetHook([&](const QString &) { return folder.filePath(name); });
    WhenDialogShows(&window, [&](Tfmword *fm) {
        QTest::mouseClick(fm->Button3, Qt::LeftButton);
        QTest::mouseClick(fm->Button2, Qt::LeftButton);
    });
    QVERIFY(ExportRecords(&window, *TestDb(), *db.keys, panel, u"连衣裙"_s));
    QCOMPARE(panel->Running().size(), 1);
    QPointer<TExportProgress> row = panel->Running().first();
    // Cancelled from within its first progress report, long before the last record.
    int values = 0;
    connect(row->pro, &QProgressBar::valueChanged, row, [&, r = row.data()](int v) {
        if (v > 0 && ++values == 1)
            QTest::mouseClick(r->btncancel, Qt::LeftButton);
    });
    QTRY_VERIFY_WITH_TIMEOUT(panel->Running().isEmpty(), 60000);
    QVERIFY(!panel->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!row, 60000); // the writer's last report has come
    QCOMPARE(values, 1);
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
    QVERIFY(boxes.texts().isEmpty());
}

// Nothing to write: the row goes again and no file is made.
void TstExportFlow::keywordWithoutRecords()
{
    ExportDb db;
    QWidget window;
    auto *panel = new TExportPanel(&window);
    window.show();
    MsgBoxRecorder boxes;
    QTemporaryDir folder;
    TSaveDialog::SetHook([&](const QString &) { return folder.filePath(u"none.csv"_s); });
    WhenDialogShows(&window, [&](Tfmword *fm) {
        QTest::mouseClick(fm->Button3, Qt::LeftButton);
        QTest::mouseClick(fm->Button2, Qt::LeftButton);
    });
    QVERIFY(ExportRecords(&window, *TestDb(), *db.keys, panel, u"连衣裙"_s));
    QCOMPARE(panel->Running().size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(panel->Running().isEmpty(), 20000);
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{});
}

void TstExportFlow::faultIsReported_data()
{
    QTest::addColumn<int>("type"); // in the save dialog's list
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("cause");
    const char *names[] = {"xls", "xlsx", "csv"};
    for (int type = 0; type < 3; ++type) {
        QTest::addRow("%s, missing folder", names[type])
            << type << u"missing"_s << u"No such file or directory"_s;
        QTest::addRow("%s, a folder", names[type]) << type << u"folder"_s << u"Is a directory"_s;
        QTest::addRow("%s, link to a device", names[type])
            << type << u"device"_s << u"which is not a regular file"_s;
        QTest::addRow("%s, full disk", names[type])
            << type << u"full"_s << u"No space left on device"_s;
    }
}

// A file that cannot be written ends the export at once in the window too: the row goes and
// the box names the file and the cause; an earlier file under the name stays as it was.
void TstExportFlow::faultIsReported()
{
    QFETCH(int, type);
    QFETCH(QString, fault);
    QFETCH(QString, cause);
    QTemporaryDir folder;
    const QString ext = QString::fromUtf16(ExportFormats[size_t(type)].Ext);
    QString dir = folder.path();
    std::unique_ptr<TmpfsMount> mount;
    QString device;
    QByteArray old;
    if (fault == u"missing"_s) {
        dir = folder.filePath(u"gone"_s);
    } else if (fault == u"full"_s) {
        dir = folder.filePath(u"mnt"_s);
        mount = std::make_unique<TmpfsMount>(dir, u"256k"_s);
        if (!mount->ok())
            QSKIP(qPrintable(mount->error()));
    }
    const QString path = dir + u"/out."_s + ext;
    if (fault == u"folder"_s) {
        QVERIFY(QDir().mkdir(path));
    } else if (fault == u"device"_s) {
        device = folder.filePath(u"full-device"_s);
        QString why;
        if (!MakeFullDevice(device, &why))
            QSKIP(qPrintable(why));
        QVERIFY(QFile::link(device, path));
    } else if (fault == u"full"_s) {
        old = "an earlier export";
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(old);
        f.close();
        // Fill what is left of the disk.
        QFile filler(dir + u"/filler"_s);
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) {
        }
    }
    const QStringList before = FolderNames(dir);

    ExportDb db;
    for (int i = 1; i <= 3; ++i)
        db.Add(MakeShop(i));
    QWidget window;
    auto *panel = new TExportPanel(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    MsgBoxRecorder boxes;
    TSaveDialog::SetTypedHook([&](const QString &, int *index) {
        *index = type;
        return path;
    });
    WhenDialogShows(&window, [&](Tfmword *fm) {
        QTest::mouseClick(fm->Button3, Qt::LeftButton);
        QTest::mouseClick(fm->Button2, Qt::LeftButton);
    });
    QVERIFY(ExportRecords(&window, *TestDb(), *db.keys, panel, u"连衣裙"_s));
    QTRY_VERIFY_WITH_TIMEOUT(panel->Running().isEmpty() && !boxes.texts().isEmpty(), 60000);
    QVERIFY(!panel->isVisible());
    const QString text = boxes.texts().value(boxes.texts().size() - 1);
    QVERIFY2(text.startsWith(u"导出失败"_s), qPrintable(text));
    QVERIFY2(text.contains(QDir::toNativeSeparators(path) + u": "_s), qPrintable(text));
    QVERIFY2(text.contains(cause), qPrintable(text));

    if (!old.isEmpty())
        QCOMPARE(FileBytes(path), old);
    if (fault == u"device"_s)
        QVERIFY(IsCharDevice(device));
    if (fault == u"folder"_s)
        QVERIFY(QFileInfo(path).isDir());
    if (fault == u"missing"_s)
        QVERIFY(!QFileInfo::exists(dir));
    else
        QCOMPARE(FolderNames(dir), before);
}

// The records cannot be read (here: their table is gone): the row goes, the box says why
// and names the database, and no file is made.
void TstExportFlow::readFailureIsReported()
{
    ExportDb db;
    db.Add(MakeShop(1));
    TestDb()->Exec(u"drop table tbl_infos"_s);
    QWidget window;
    auto *panel = new TExportPanel(&window);
    window.show();
    MsgBoxRecorder boxes;
    QTemporaryDir folder;
    TSaveDialog::SetHook([&](const QString &) { return folder.filePath(u"x.xlsx"_s); });
    WhenDialogShows(&window, [&](Tfmword *fm) {
        QTest::mouseClick(fm->Button3, Qt::LeftButton);
        QTest::mouseClick(fm->Button2, Qt::LeftButton);
    });
    QVERIFY(ExportRecords(&window, *TestDb(), *db.keys, panel, u"连衣裙"_s));
    QTRY_VERIFY_WITH_TIMEOUT(panel->Running().isEmpty() && !boxes.texts().isEmpty(), 20000);
    const QString text = boxes.texts().constLast();
    QVERIFY2(text.startsWith(u"导出失败"_s), qPrintable(text));
    QVERIFY2(text.contains(QDir::toNativeSeparators(TestDb()->FileName())) ||
                 text.contains(TestDb()->FileName()),
             qPrintable(text));
    QVERIFY2(text.contains(u"tbl_infos"_s), qPrintable(text));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
}

QTEST_MAIN(TstExportFlow)
#include "tst_exportflow.moc"
