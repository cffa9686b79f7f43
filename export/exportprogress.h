#pragma once
// The main window's view of its exports. Each export gets a row above the paging bar the
// moment the export dialog closes: a label naming the keyword and the file, the progress
// bar `pro` and a "取消" button. The row goes when the export ends, whose message names the
// file(s) and offers to open their folder.
#include "exportsink.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class TExportPanel;

// The receiver of one export's reports, with its row in the panel.
class TExportProgress : public TExportSink
{
    Q_OBJECT
public:
    TExportProgress(TExportPanel *panel, const QString &keyword, const QString &fileName);
    ~TExportProgress() override;

    void ExportEvent(int kind, qint64 value, const TExportDone &done) override;

    // The export worker has ended. Without a last report (no records to write) none will
    // come: the row goes now.
    void WorkerEnded(bool reported);
    // "取消": the row goes at once; the writer stops at its next report and removes its file.
    void btncancelClick();

    const QString &FileName() const { return m_file; }

    QWidget *row;
    QLabel *lblexport;
    QProgressBar *pro;
    QPushButton *btncancel;

    // The outcome in words: "导出完毕！" or the failure, with the further files of a long .xls.
    static QString DoneText(const TExportDone &done);
    // The end message of the window: DoneText naming the file, and for a written file the
    // offer to open its folder.
    static QString EndText(const TExportDone &done, const QString &fileName);

    // Tests see the folder that would be opened instead of a file manager opening.
    using FolderOpener = std::function<void(const QString &folder)>;
    static void SetFolderOpener(FolderOpener opener);

Q_SIGNALS:
    void Ended();

private:
    void Finish();

    QPointer<TExportPanel> m_panel;
    QPointer<QWidget> m_row;
    const QString m_keyword;
    const QString m_file;
    bool m_ended = false;
};

// The rows of the running exports, hidden while there is none. Its height comes out of
// the list above it, so the window keeps its size.
class TExportPanel : public QWidget
{
    Q_OBJECT
public:
    explicit TExportPanel(QWidget *parent = nullptr);

    // A new row for an export of keyword to fileName, shown at once.
    TExportProgress *Begin(const QString &keyword, const QString &fileName);
    QList<TExportProgress *> Running() const { return m_running; }

Q_SIGNALS:
    void RunningChanged(int count);

private:
    friend class TExportProgress;
    void Remove(TExportProgress *p);

    QVBoxLayout *m_rows;
    QList<TExportProgress *> m_running;
};
