/*
 * Shows the progress of an update download in a small fixed-size dialog driven by the begin,
 * progress and end reports. UpdateEvent sorts the reports: the first creates the dialog or reuses
 * the open one, the next moves its bar, and the last closes it. The guarded pointer m_fmuppro ties
 * these steps together, and a null there means that no dialog is open.
 */
#include "frmuppro.h"

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

// The reports carry the low 32 bits of a size; the bar takes an int.
int BarValue(qint64 value)
{
    // Limits the value instead of cutting it: 3,000,000,000 becomes 2,147,483,647, where a plain
    // cast would turn negative.
    return int(qBound(qint64(0), value, qint64(std::numeric_limits<int>::max())));
}

} // namespace

Tfmuppro::Tfmuppro(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(u"版本升级"_s);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(442, 127);
    // Closing frees the dialog, so it must be created with new.
    setAttribute(Qt::WA_DeleteOnClose);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    Panel1 = new QFrame(this);
    Panel1->setFrameShape(QFrame::StyledPanel);
    outer->addWidget(Panel1);

    auto *lay = new QVBoxLayout(Panel1);
    lay->setContentsMargins(16, 12, 16, 12);
    Label1 = new QLabel(u"检查到新版本，正在下载文件，请稍后..."_s, Panel1);
    ProgressBar1 = new QProgressBar(Panel1);
    ProgressBar1->setTextVisible(false);
    Label2 = new QLabel(u"优化运行效率"_s, Panel1);
    Label2->setAlignment(Qt::AlignHCenter);
    QPalette pal = Label2->palette();
    pal.setColor(QPalette::WindowText, QColor(0x80, 0x00, 0x00)); // maroon
    Label2->setPalette(pal);
    lay->addWidget(Label1);
    lay->addStretch();
    lay->addWidget(ProgressBar1);
    lay->addWidget(Label2);
    lay->addStretch();
}

TUpdateProgress::TUpdateProgress(QWidget *owner, QObject *parent)
    : TUpdateSink(parent), m_owner(owner)
{
}

TUpdateProgress::~TUpdateProgress()
{
    // The dialog has no parent that would free it; deleting a null pointer does nothing.
    delete m_fmuppro;
}

void TUpdateProgress::UpdateEvent(int kind, qint64 value)
{
    switch (kind) {
    case UPDATE_BEGIN:
        ShowUpdateProgress(value);
        break;
    case UPDATE_PROGRESS:
        SetUpdateProgress(value);
        break;
    case UPDATE_END:
        CloseUpdateProgress();
        break;
    default:
        break;
    }
}

void TUpdateProgress::ShowUpdateProgress(qint64 value)
{
    if (!m_fmuppro) {
        m_fmuppro = new Tfmuppro();
        // Forget the dialog as soon as it closes, not when its deferred deletion runs, so
        // a report arriving in between never lands on a dialog on its way out.
        connect(m_fmuppro, &QDialog::finished, this, [this, fm = m_fmuppro.data()] {
            // Only the dialog that has closed is forgotten, not another one that took its place.
            if (m_fmuppro == fm)
                m_fmuppro = nullptr;
        });
        if (m_owner && m_owner->isVisible())
            m_fmuppro->move(m_owner->frameGeometry().center() - m_fmuppro->rect().center());
    }
    // A size of 0 makes minimum and maximum both 0, which Qt shows as a busy indicator.
    m_fmuppro->ProgressBar1->setMaximum(BarValue(value));
    m_fmuppro->show();
}

void TUpdateProgress::SetUpdateProgress(qint64 value)
{
    // After the user closes the dialog, progress reports are dropped and do not reopen it.
    if (m_fmuppro)
        m_fmuppro->ProgressBar1->setValue(BarValue(value));
}

void TUpdateProgress::CloseUpdateProgress()
{
    if (m_fmuppro)
        m_fmuppro->close(); // frees it (delete on close)
}
