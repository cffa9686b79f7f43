#pragma once
// The save-file dialog of the export dialog, with one seam: while a hook is set, Execute
// asks the hook instead of showing a dialog, so tests never open a real one.
#include <QString>

#include <functional>

class QWidget;

class TSaveDialog
{
public:
    QString FileName;   // proposed before Execute, chosen after it
    QString DefaultExt; // without the dot
    QString Filter;     // as QFileDialog takes it

    // True when the user chose a file (FileName holds it), false when cancelled.
    bool Execute(QWidget *parent);

    // The hook gets the proposed name and returns the chosen one, or an empty text for
    // cancel.
    using Hook = std::function<QString(const QString &proposed)>;
    static void SetHook(Hook hook);
};
