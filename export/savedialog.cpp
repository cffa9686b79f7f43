/*
 * Asks for a target file, through Qt's dialog or through the hook when one is set, and brings both
 * to the same result. The members are written only after a name was chosen, so a cancel leaves the
 * proposal and the earlier type index alone.
 */
#include "savedialog.h"

#include <QFileDialog>

using namespace Qt::StringLiterals;

namespace {

TSaveDialog::TypedHook g_hook;

} // namespace

void TSaveDialog::SetHook(Hook hook)
{
    // An empty hook wrapped in the lambda below would count as set and throw when called, so it
    // has to clear g_hook instead.
    if (!hook) {
        g_hook = {};
        return;
    }
    g_hook = [hook = std::move(hook)](const QString &proposed, int *) { return hook(proposed); };
}

void TSaveDialog::SetTypedHook(TypedHook hook)
{
    g_hook = std::move(hook);
}

bool TSaveDialog::Execute(QWidget *parent)
{
    QString chosen;
    int index = 0;
    if (g_hook) {
        chosen = g_hook(FileName, &index);
    } else {
        QFileDialog dlg(parent);
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setFileMode(QFileDialog::AnyFile);
        dlg.setDefaultSuffix(DefaultExt);
        dlg.setNameFilters(Filters);
        // The caller asks its own question about an existing file.
        dlg.setOption(QFileDialog::DontConfirmOverwrite);
        if (!Directory.isEmpty())
            dlg.setDirectory(Directory);
        dlg.selectFile(FileName);
        // A name typed without an extension gets the chosen type's, not the first type's.
        QObject::connect(&dlg, &QFileDialog::filterSelected, &dlg, [&dlg](const QString &f) {
            // For "csv文件 (*.csv)" the text after "*." is "csv)", and dropping the bracket leaves
            // "csv".
            const qsizetype at = f.lastIndexOf(u"*."_s);
            if (at >= 0)
                dlg.setDefaultSuffix(f.mid(at + 2).chopped(f.endsWith(u')') ? 1 : 0));
        });
        if (dlg.exec() == QDialog::Accepted) {
            chosen = dlg.selectedFiles().value(0);
            // indexOf gives -1 for a filter not in the list; that becomes 0, the first type.
            index = int(qMax<qsizetype>(0, Filters.indexOf(dlg.selectedNameFilter())));
        }
    }
    if (chosen.isEmpty())
        return false;
    FileName = chosen;
    FilterIndex = index;
    return true;
}
