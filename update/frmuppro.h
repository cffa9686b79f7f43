#pragma once
// The update progress dialog and the main window's handling of the update reports.
#include "updatesink.h"

#include <QDialog>
#include <QPointer>

class QFrame;
class QLabel;
class QProgressBar;
class QWidget;

class Tfmuppro : public QDialog
{
    Q_OBJECT
public:
    explicit Tfmuppro(QWidget *parent = nullptr);

    QFrame *Panel1 = nullptr;
    QLabel *Label1 = nullptr;
    QProgressBar *ProgressBar1 = nullptr;
    QLabel *Label2 = nullptr;
};

// The receiver of the update reports on the main thread: keeps at most one progress dialog
// and forgets it when it is closed (by the report of the end or by the user).
class TUpdateProgress : public TUpdateSink
{
    Q_OBJECT
public:
    // owner: the window the dialog is centred on; the dialog itself belongs to the
    // application, not to the owner.
    explicit TUpdateProgress(QWidget *owner = nullptr, QObject *parent = nullptr);
    ~TUpdateProgress() override;

    // The handler of the update reports: begin, progress, end; other kinds are ignored.
    void UpdateEvent(int kind, qint64 value) override;

    void ShowUpdateProgress(qint64 value);
    void SetUpdateProgress(qint64 value);
    void CloseUpdateProgress();

    Tfmuppro *fmuppro() const { return m_fmuppro; }

private:
    QPointer<QWidget> m_owner;
    QPointer<Tfmuppro> m_fmuppro;
};
