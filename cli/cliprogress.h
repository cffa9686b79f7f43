#pragma once
// The progress of one qarvelo-cli collection on stderr: the page line of every finished
// page and, on a terminal, a live line below them that is redrawn in place.
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

namespace Cli {

// What the collector waits for at the moment.
enum class TCollectWait
{
    Nothing,
    PageLoad,
    RatePage,
    Pace,
    Wall
};

struct TProgressState
{
    QString key;
    int page = 1;  // the page being read, or the next one
    int pages = 0; // pages finished
    int added = 0; // shops so far, the current page's included
    int known = 0;
    TCollectWait wait = TCollectWait::Nothing;
};

// The live line's text for the state after elapsedMs, no wider than columns - 1 terminal
// cells (the last column would make some terminals wrap), wide characters counting two.
QString ProgressText(const TProgressState &s, qint64 elapsedMs, int columns);

class TCollectProgress : public QObject
{
    Q_OBJECT
public:
    enum Mode
    {
        Live,   // a terminal: page lines and the live line
        Lines,  // page lines only, one per page
        Silent, // neither
    };

    TCollectProgress(const QString &key, int firstPage, Mode mode, QObject *parent = nullptr);
    ~TCollectProgress() override;

    void SetWaiting(TCollectWait what);
    void RecordStored(bool isNew);
    // A page has ended and the collector goes on at nextPage; prints the page's line.
    // loaded is false when the page could not be read.
    void PageDone(int nextPage, bool loaded);

    // One whole line on stderr, above the live line.
    void WriteLine(const QString &text);
    // Removes the live line for good: the summary or the end of the process follows.
    void Finish();

    int Pages() const { return m_state.pages; }
    int Added() const { return m_state.added; }
    int Known() const { return m_state.known; }

    // The collection whose live line is on the terminal now, if any: every other line
    // written to stderr meanwhile must go through its WriteLine.
    static TCollectProgress *Drawing();

private:
    void Draw();

    TProgressState m_state;
    Mode m_mode;
    int m_pageAdded = 0;
    int m_pageKnown = 0;
    bool m_drawn = false;
    QElapsedTimer m_clock;
    QTimer m_tick; // the elapsed time goes on while nothing else happens
};

} // namespace Cli
