#pragma once
// TExportFile: one export file, written beside the file it replaces and renamed over it only
// when every byte is in. A failure at any point leaves the chosen name as it was, and nothing
// beside it (on Linux the file being written has no name until it is complete, so not even a
// killed process leaves one behind).
//
// The chosen name must be a new name or a regular file. A symbolic link is followed to its
// end and the file it leads to is replaced, so the link stays a link; a folder, a device, a
// pipe or a socket is refused before anything is written.
//
// Every error is "<chosen file>: <cause>", the cause in the system's own words.
#include <QSaveFile>
#include <QString>

#include <memory>

class TExportFile
{
public:
    explicit TExportFile(const QString &chosen);
    ~TExportFile(); // an uncommitted file is dropped

    TExportFile(const TExportFile &) = delete;
    TExportFile &operator=(const TExportFile &) = delete;

    // Checks the chosen name and opens the file beside it.
    bool Open();
    // The whole block or an error.
    bool Write(QByteArrayView data);
    // Puts the file in place of the chosen one.
    bool Commit();
    // Drops what was written; the chosen name keeps what it had.
    void Cancel();

    // For writers that take a device, after a successful Open(); its writes are all-or-error
    // as Write's are.
    QIODevice &Device();
    const QString &ChosenName() const { return m_chosen; }
    // Where the file goes: the chosen name, or the end of its links.
    const QString &TargetName() const { return m_target; }
    QString Error() const { return m_error; }
    // The same form of error for a cause found elsewhere.
    QString ErrorFor(const QString &cause) const;

    // The chosen name's end: target set, or false with the cause.
    static bool ResolveTarget(const QString &chosen, QString *target, QString *cause);

private:
    bool Fail(const QString &cause);

    QString m_chosen;
    QString m_target;
    QString m_error;
    std::unique_ptr<QSaveFile> m_file;
};
