#pragma once
// The save-file dialog of the export dialog, with one seam: while a hook is set, Execute
// asks the hook instead of showing a dialog, so tests never open a real one.
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

class TSaveDialog
{
public:
    QString FileName;    // proposed before Execute (a bare name), chosen after it (a path)
    QString Directory;   // the folder the dialog opens in
    QString DefaultExt;  // without the dot
    QStringList Filters; // the file types, as QFileDialog takes each; the first is the default
    int FilterIndex = 0; // after Execute: the type the user chose

    // True when the user chose a file (FileName holds it), false when cancelled.
    bool Execute(QWidget *parent);

    // The hook gets the proposed name and returns the chosen one, or an empty text for
    // cancel; the chosen type is then the first.
    using Hook = std::function<QString(const QString &proposed)>;
    static void SetHook(Hook hook);
    // The same with a chosen type: the hook returns the name and sets the type's index.
    using TypedHook = std::function<QString(const QString &proposed, int *filterIndex)>;
    static void SetTypedHook(TypedHook hook);
};
