/*
 * Keeps one line of progress up to date on stderr while a collection runs, and prints permanent
 * lines above it. Each change reported by the collector updates m_state and redraws at once in
 * Live mode; a one-second timer redraws in between so that the elapsed time moves. The live line
 * ends without a newline and the cursor stays on it, so other output has to go through WriteLine,
 * which erases it and draws it again. g_drawing leads such output to the live object until Finish,
 * which the destructor also calls.
 */
#include "cliprogress.h"

#include "cliterminal.h"
#include "termtext.h"

#include <cstdio>

using namespace Qt::StringLiterals;

namespace Cli {

namespace {

TCollectProgress *g_drawing = nullptr;

// Terminal cells of one character: East Asian wide and full-width characters take two.
// Counting a narrow one as wide only leaves a cell free; the reverse would wrap the line.
int Cells(char32_t c)
{
    if (c < 0x1100)
        return 1;
    const bool wide = c <= 0x115f || c == 0x2329 || c == 0x232a ||
                      (c >= 0x2e80 && c <= 0xa4cf && c != 0x303f) || (c >= 0xac00 && c <= 0xd7a3) ||
                      (c >= 0xf900 && c <= 0xfaff) || (c >= 0xfe10 && c <= 0xfe19) ||
                      (c >= 0xfe30 && c <= 0xfe6f) || (c >= 0xff00 && c <= 0xff60) ||
                      (c >= 0xffe0 && c <= 0xffe6) || (c >= 0x1f300 && c <= 0x1f64f) ||
                      (c >= 0x1f900 && c <= 0x1f9ff) || (c >= 0x20000 && c <= 0x3fffd);
    return wide ? 2 : 1;
}

// The code point at s[i] and the QChars it takes.
char32_t CodePoint(const QString &s, qsizetype i, qsizetype *len)
{
    // A surrogate without its partner counts as one unit of its own, so len is at least 1 and the
    // loops that step by it always move on.
    if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
        *len = 2;
        return QChar::surrogateToUcs4(s[i], s[i + 1]);
    }
    *len = 1;
    return s[i].unicode();
}

int Cells(const QString &s)
{
    int n = 0;
    qsizetype len = 1;
    for (qsizetype i = 0; i < s.size(); i += len)
        n += Cells(CodePoint(s, i, &len));
    return n;
}

// The longest start of s that fits into cells.
QString Fit(const QString &s, int cells)
{
    int n = 0;
    qsizetype i = 0, len = 1;
    // Stops before a wide character that would cross the limit: three wide characters in 5 cells
    // give two of them, 4 cells. Stepping by len keeps the cut from splitting a surrogate pair.
    for (; i < s.size(); i += len) {
        const int w = Cells(CodePoint(s, i, &len));
        if (n + w > cells)
            break;
        n += w;
    }
    return s.left(i);
}

QString Elapsed(qint64 ms)
{
    const qint64 s = ms / 1000;
    // Minutes stay unpadded below an hour: 65000 ms gives 1:05. With hours they are padded to two
    // digits, so 3725000 ms gives 1:02:05.
    const QString mmss = u"%1:%2"_s.arg(s / 60 % 60).arg(s % 60, 2, 10, QChar(u'0'));
    if (s < 3600)
        return mmss;
    return u"%1:%2"_s.arg(s / 3600).arg(mmss.rightJustified(5, QChar(u'0')));
}

QString WaitText(TCollectWait w)
{
    switch (w) {
    case TCollectWait::PageLoad:
        return u"waiting for the page to load"_s;
    case TCollectWait::RatePage:
        return u"reading rating pages"_s;
    case TCollectWait::Pace:
        return u"pausing between pages"_s;
    case TCollectWait::Wall:
        return u"waiting at a site wall"_s;
    case TCollectWait::Nothing:
        break;
    }
    return {};
}

void Write(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

} // namespace

QString ProgressText(const TProgressState &s, qint64 elapsedMs, int columns)
{
    const int room = qMax(1, columns - 1);
    // A long keyword leaves room for the figures.
    QString key = TerminalText(s.key);
    // At 80 columns room is 79 and keyRoom 26, so a wider keyword is cut to 23 cells plus the
    // three dots.
    const int keyRoom = qMax(10, room / 3);
    if (Cells(key) > keyRoom)
        key = Fit(key, keyRoom - 3) + u"..."_s;

    // One pass: a keyword may hold "%2" itself.
    QString text = u"%1: page %2, %3 new, %4 known"_s.arg(
        key, QString::number(s.page), QString::number(s.added), QString::number(s.known));
    // Left out until a page is finished, and never divides by zero: 3 pages in 90000 ms show as
    // 2.0 pages/min.
    if (s.pages > 0 && elapsedMs > 0)
        text += u", %1 pages/min"_s.arg(s.pages * 60000.0 / double(elapsedMs), 0, 'f', 1);
    text += u", "_s + Elapsed(elapsedMs);
    if (const QString wait = WaitText(s.wait); !wait.isEmpty())
        text += u", "_s + wait;
    return Cells(text) > room ? Fit(text, room) : text;
}

TCollectProgress::TCollectProgress(const QString &key, int firstPage, Mode mode, QObject *parent)
    : QObject(parent), m_mode(mode)
{
    m_state.key = key;
    m_state.page = qMax(1, firstPage);
    m_clock.start();
    if (m_mode != Live)
        return;
    g_drawing = this;
    connect(&m_tick, &QTimer::timeout, this, &TCollectProgress::Draw);
    m_tick.start(1000);
    Draw();
}

TCollectProgress::~TCollectProgress()
{
    Finish();
}

TCollectProgress *TCollectProgress::Drawing()
{
    return g_drawing;
}

void TCollectProgress::SetWaiting(TCollectWait what)
{
    if (m_state.wait == what)
        return;
    m_state.wait = what;
    Draw();
}

void TCollectProgress::RecordStored(bool isNew)
{
    ++(isNew ? m_pageAdded : m_pageKnown);
    ++(isNew ? m_state.added : m_state.known);
    Draw();
}

void TCollectProgress::PageDone(int nextPage, bool loaded)
{
    // The finished page is taken to be nextPage - 1, so a caller going on at page 4 reports page
    // 3. The line is built before the page's counters are reset below.
    QString line =
        u"page %1: %2 new, %3 known"_s.arg(nextPage - 1).arg(m_pageAdded).arg(m_pageKnown);
    if (!loaded)
        line += u" (the page could not be loaded)"_s;
    m_pageAdded = m_pageKnown = 0;
    ++m_state.pages;
    m_state.page = nextPage;
    m_state.wait = TCollectWait::Pace;
    if (m_mode != Silent)
        WriteLine(line); // draws the new state below it
}

void TCollectProgress::WriteLine(const QString &text)
{
    // With no live line on the screen the text goes out without escape sequences, which keeps
    // Lines output plain. The mode is not checked here, so a direct call prints in Silent mode
    // too.
    if (!m_drawn) {
        Write(text + u'\n');
        return;
    }
    // Back to the line's start, the line erased, and the live line again below.
    Write(u"\r\x1b[K"_s + text + u'\n');
    m_drawn = false;
    Draw();
}

void TCollectProgress::Finish()
{
    // A later Live object may have taken over the pointer; only the current holder clears it.
    if (g_drawing == this)
        g_drawing = nullptr;
    m_tick.stop();
    if (m_drawn)
        Write(u"\r\x1b[K"_s);
    m_drawn = false;
    // Leaving Live makes later Draw calls do nothing, while PageDone still prints its lines. A
    // second call, such as the destructor's, then writes nothing.
    m_mode = m_mode == Live ? Lines : m_mode;
}

void TCollectProgress::Draw()
{
    if (m_mode != Live)
        return;
    // The erase comes after the text and removes what a longer earlier line left to the right.
    Write(u"\r"_s + ProgressText(m_state, m_clock.elapsed(), CliTerminal::StderrColumns()) +
          u"\x1b[K"_s);
    m_drawn = true;
}

} // namespace Cli
