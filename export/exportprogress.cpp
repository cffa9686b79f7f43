/*
 * Shows each running export as a row in the panel and turns the writer's reports into bar
 * movement, an end message and the removal of the row. Begin creates the receiver together with
 * its row; after that an export ends through the last report, the cancel button or a worker that
 * started no writer. All three ways pass through Finish, which acts once, hides the row and takes
 * the receiver off the running list. After a cancel the receiver outlives its visible row, because
 * the writer still has to learn of the cancel from it.
 */
#include "exportprogress.h"

#include "global.h"
#include "plaintext.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>

#include <algorithm>
#include <climits>

using namespace Qt::StringLiterals;

namespace {

TExportProgress::FolderOpener g_opener;

void OpenFolder(const QString &folder)
{
    if (g_opener)
        g_opener(folder);
    else
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

} // namespace

TExportProgress::TExportProgress(TExportPanel *panel, const QString &keyword,
                                 const QString &fileName)
    : TExportSink(panel), m_panel(panel), m_keyword(keyword), m_file(fileName)
{
    row = new QWidget(panel);
    m_row = row;
    row->setObjectName(u"exportrow"_s);
    auto *l = new QHBoxLayout(row);
    l->setContentsMargins(4, 2, 4, 2);
    lblexport = new QLabel(row);
    lblexport->setObjectName(u"lblexport"_s);
    const QString name = QFileInfo(fileName).fileName();
    // Both values go in with one arg call, so a keyword that itself contains "%2" is shown as it
    // is and not filled with the file name.
    lblexport->setText(u"正在导出“%1”到 %2"_s.arg(keyword, name));
    lblexport->setTextFormat(Qt::PlainText); // it names the keyword
    lblexport->setToolTip(PlainToolTip(QDir::toNativeSeparators(fileName)));
    // A long keyword or path must not widen the window.
    lblexport->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The Ignored policy alone would let the layout squeeze the label to nothing.
    lblexport->setMinimumWidth(60);
    pro = new QProgressBar(row);
    pro->setObjectName(u"pro"_s);
    pro->setFixedHeight(17);
    pro->setRange(0, 0); // busy until the writer counts its records
    btncancel = new QPushButton(u"取消"_s, row);
    btncancel->setObjectName(u"btncancel"_s);
    btncancel->setAutoDefault(false);
    l->addWidget(lblexport, 2);
    l->addWidget(pro, 3);
    l->addWidget(btncancel);
    connect(btncancel, &QPushButton::clicked, this, &TExportProgress::btncancelClick);
}

TExportProgress::~TExportProgress()
{
    delete m_row.data(); // gone already when the panel went first
}

void TExportProgress::SetFolderOpener(FolderOpener opener)
{
    g_opener = std::move(opener);
}

QString TExportProgress::DoneText(const TExportDone &done)
{
    QString text;
    if (done.error.isEmpty())
        text = u"导出完毕！"_s;
    else if (done.unread)
        text = u"导出失败，没有读出要导出的记录：\n"_s + done.error;
    else
        text = u"导出失败，文件没有写完整：\n"_s + done.error;
    // Not tied to success: after a failure the further files are listed too, by bare name, one per
    // line.
    if (!done.moreFiles.isEmpty()) {
        QStringList names;
        for (const QString &f : done.moreFiles)
            names << QFileInfo(f).fileName();
        text += u"\n记录超过65535行，其余记录已依次写入：\n"_s + names.join(u'\n');
    }
    return text;
}

QString TExportProgress::EndText(const TExportDone &done, const QString &fileName)
{
    // A failure gets no question about the folder, in step with ExportEvent, which shows it as
    // plain information.
    if (!done.error.isEmpty())
        return DoneText(done);
    QString text = u"导出完毕！\n文件：%1"_s.arg(QDir::toNativeSeparators(fileName));
    // DoneText begins with the same success words; cutting them off leaves just the list of
    // further files.
    if (!done.moreFiles.isEmpty())
        text += DoneText(done).mid(u"导出完毕！"_s.size());
    return text + u"\n\n是否打开文件所在的文件夹？"_s;
}

void TExportProgress::ExportEvent(int kind, qint64 value, const TExportDone &done)
{
    if (kind == EXPORT_FINISHED) {
        // Must be read before Finish sets m_ended. After a cancel it is false, so the late last
        // report closes up without a message.
        const bool shown = !m_ended;
        Finish();
        deleteLater();
        if (!shown || done.cancelled)
            return;
        // Last: the box runs its own loop, during which this object may go away.
        const QString file = m_file;
        if (!done.error.isEmpty())
            ShowMsg(EndText(done, file), u"提示"_s, MSG_INFO);
        else if (ShowMsg(EndText(done, file), u"提示"_s, MSG_QUESTION) != ID_CANCEL)
            OpenFolder(QFileInfo(file).absolutePath());
        return;
    }
    if (m_ended)
        return;
    // A bar's range is an int; a data set never comes near that.
    const int v = int(std::clamp<qint64>(value, 0, INT_MAX));
    if (kind == EXPORT_TOTAL) {
        // A total of 0 gives the range 0 to 0, which Qt draws as a busy bar.
        pro->setRange(0, v);
        pro->setValue(0);
    } else if (kind == EXPORT_PROGRESS) {
        pro->setValue(v);
        // Every record is written; the file is still being finished.
        if (v >= pro->maximum())
            pro->setRange(0, 0);
    }
}

void TExportProgress::WorkerEnded(bool reported)
{
    // With a writer (or a failed read) the last report ends this; without one none comes.
    if (reported)
        return;
    // After an earlier cancel Finish does nothing here, but the object still has to be freed: no
    // last report will do it.
    Finish();
    deleteLater();
}

void TExportProgress::btncancelClick()
{
    // Kept (hidden) until the writer's next report has found the export cancelled.
    CancelExport();
    Finish();
}

void TExportProgress::Finish()
{
    // A cancelled export comes here twice, from the button and from the last report; Remove and
    // Ended must happen once.
    if (m_ended)
        return;
    m_ended = true;
    if (m_row)
        row->hide();
    if (m_panel)
        m_panel->Remove(this);
    Q_EMIT Ended();
}

TExportPanel::TExportPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"pnlexport"_s);
    m_rows = new QVBoxLayout(this);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    hide();
}

TExportProgress *TExportPanel::Begin(const QString &keyword, const QString &fileName)
{
    auto *p = new TExportProgress(this, keyword, fileName);
    // The constructor only makes the row a child of the panel; this gives it its place, below the
    // rows already there.
    m_rows->addWidget(p->row);
    m_running << p;
    show();
    Q_EMIT RunningChanged(int(m_running.size()));
    return p;
}

void TExportPanel::Remove(TExportProgress *p)
{
    if (!m_running.removeOne(p))
        return;
    if (m_running.isEmpty())
        hide();
    // Sent after the list and the visibility are up to date, so a receiver that asks Running sees
    // the new state.
    Q_EMIT RunningChanged(int(m_running.size()));
}
