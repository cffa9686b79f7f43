#include "savedialog.h"

#include <QFileDialog>

namespace {

TSaveDialog::Hook g_hook;

} // namespace

void TSaveDialog::SetHook(Hook hook)
{
    g_hook = std::move(hook);
}

bool TSaveDialog::Execute(QWidget *parent)
{
    QString chosen;
    if (g_hook) {
        chosen = g_hook(FileName);
    } else {
        QFileDialog dlg(parent);
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setFileMode(QFileDialog::AnyFile);
        dlg.setDefaultSuffix(DefaultExt);
        dlg.setNameFilter(Filter);
        // The caller asks its own question about an existing file.
        dlg.setOption(QFileDialog::DontConfirmOverwrite);
        dlg.selectFile(FileName);
        if (dlg.exec() == QDialog::Accepted)
            chosen = dlg.selectedFiles().value(0);
    }
    if (chosen.isEmpty())
        return false;
    FileName = chosen;
    return true;
}
