#include "exportprogress.h"

#include "global.h"

#include <QFileInfo>

#include <algorithm>
#include <climits>

using namespace Qt::StringLiterals;

TExportProgress::TExportProgress(QProgressBar *pro, QObject *parent) : TExportSink(parent), pro(pro)
{
}

QString TExportProgress::DoneText(const TExportDone &done)
{
    QString text;
    if (done.error.isEmpty())
        text = u"导出完毕！"_s;
    else
        text = u"导出失败，文件没有写完整：\n"_s + done.error;
    if (!done.moreFiles.isEmpty()) {
        QStringList names;
        for (const QString &f : done.moreFiles)
            names << QFileInfo(f).fileName();
        text += u"\n记录超过65535行，其余记录已依次写入：\n"_s + names.join(u'\n');
    }
    return text;
}

void TExportProgress::ExportEvent(int kind, qint64 value, const TExportDone &done)
{
    // A bar's range is an int; a data set never comes near that.
    const int v = int(std::clamp<qint64>(value, 0, INT_MAX));
    switch (kind) {
    case EXPORT_TOTAL:
        if (pro) {
            pro->setMaximum(v);
            pro->show();
        }
        break;
    case EXPORT_PROGRESS:
        if (pro)
            pro->setValue(v);
        break;
    case EXPORT_FINISHED:
        if (pro)
            pro->hide();
        // Last: the box runs its own loop, during which this object may go away.
        ShowMsg(DoneText(done), u"提示"_s, MSG_INFO);
        break;
    default:
        break;
    }
}
