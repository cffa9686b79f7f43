/*
 * Carries the small services other code shares: message boxes, the program folder, text encoding
 * and cleaning, the log and text files. ShowMsg sends a box to the hook if one is set, else to the
 * shower, else to the log. Both callbacks are shared between threads under one mutex. GetExePath
 * is the base from which GetDataPath finds the folder WriteLog appends to, for a copy without the
 * installed mark.
 */
#include "global.h"

#include "codepage.h"
#include "datapath.h"
#include "settings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>

#include <mutex>
#include <stdexcept>

std::atomic<bool> bWriteLog{false};

namespace {

// Guards both callbacks below, and is held only while one is set or copied.
std::mutex g_hookMutex;
MsgBoxHook g_hook;
MsgBoxHook g_shower;

} // namespace

// An empty function removes the hook, and ShowMsg goes back to the shower.
void SetMsgBoxHook(MsgBoxHook hook)
{
    std::lock_guard lock(g_hookMutex);
    g_hook = std::move(hook);
}

void SetMsgBoxShower(MsgBoxHook show)
{
    std::lock_guard lock(g_hookMutex);
    g_shower = std::move(show);
}

int ShowMsg(const QString &text, const QString &caption, int kind)
{
    // Kind 4, with or without a flag on it (MSG_QUESTION_CANCEL, the window's restore question).
    const bool question = (kind & 0xff) == MSG_QUESTION;
    // The range test alone would turn away MSG_QUESTION_CANCEL (0x104), whose low byte is 4. A
    // flag on another kind, such as 0x101, shows nothing.
    if ((kind < MSG_INFO || kind > MSG_QUESTION) && !question)
        return 0;
    // Copied under the lock and called after its release: a callback may then call ShowMsg or set
    // a hook itself without a deadlock, and an open box does not hold up other threads.
    MsgBoxHook hook;
    {
        std::lock_guard lock(g_hookMutex);
        hook = g_hook;
    }
    if (hook) {
        const int answer = hook(text, caption, kind);
        // From the hook, anything but ID_CANCEL counts as OK; from the shower below, anything but
        // ID_OK counts as Cancel, so a closed box declines.
        return question ? (answer == ID_CANCEL ? ID_CANCEL : ID_OK) : 0;
    }

    MsgBoxHook show;
    {
        std::lock_guard lock(g_hookMutex);
        show = g_shower;
    }
    // A program without windows shows no box: the text goes to the log and a question
    // counts as declined.
    if (!show) {
        qWarning("%s: %s", qUtf8Printable(caption), qUtf8Printable(text));
        return question ? ID_CANCEL : 0;
    }
    const int answer = show(text, caption, kind);
    return question ? (answer == ID_OK ? ID_OK : ID_CANCEL) : 0;
}

QString IncludeBackslash(const QString &path)
{
    // A blank path stays as it is; a separator added to an empty one would name the root folder.
    if (path.trimmed().isEmpty())
        return path;
    if (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\')))
        return path;
    return path + QLatin1Char('/');
}

// The override from Settings wins over the folder the program runs from.
QString GetExePath()
{
    const QString over = Settings::AppDirOverride();
    if (!over.isEmpty())
        return IncludeBackslash(QDir::fromNativeSeparators(over));
    return IncludeBackslash(QCoreApplication::applicationDirPath());
}

QString GetExeName() { return QFileInfo(QCoreApplication::applicationFilePath()).fileName(); }

// Works on bytes, so the caller picks the character encoding first. "/" and ":" pass unchanged,
// which keeps a whole address usable. A "+" in the data becomes "%2B", so it cannot be confused
// with an encoded space.
QByteArray UrlEncode(const QByteArray &data, bool plus)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(data.size() * 3);
    for (const char c : data) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 0x20) {
            out += plus ? QByteArrayView("+") : QByteArrayView("%20");
        } else if (b == '-' || b == '.' || b == '/' || (b >= '0' && b <= '9') || b == ':' ||
                   (b >= 'A' && b <= 'Z') || b == '_' || (b >= 'a' && b <= 'z')) {
            out += char(b);
        } else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 0x0F];
        }
    }
    return out;
}

// The apostrophe becomes a space while the other characters vanish: "a'b+c" gives "a bc".
QString CleanText(const QString &text)
{
    if (text.isEmpty())
        return text;
    QString s = text;
    s.replace(QLatin1Char('\''), QLatin1Char(' '));
    s.remove(QLatin1Char('+'));
    s.remove(QLatin1Char('&'));
    s.remove(QLatin1Char(';'));
    s.remove(QLatin1Char('%'));
    return s;
}

// Takes the upper bound first, and both ends can come up: (5, 2) draws 0..3 and returns 2..5. A
// high that is not positive or lies below low is returned unchanged.
int RandomRangeNum(int high, int low)
{
    if (high <= 0 || high < low)
        return high;
    return low + int(QRandomGenerator::global()->bounded(quint32(high - low) + 1));
}

void WriteLog(const QString &text)
{
    if (!bWriteLog)
        return;
    // Opened anew for each entry and closed on return.
    QFile f(GetDataPath() + QStringLiteral("logs.txt"));
    if (!f.open(QIODevice::Append | QIODevice::WriteOnly))
        throw std::runtime_error("cannot open logs.txt: " + f.errorString().toStdString());
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale loc;
    const QString line = loc.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                         loc.toString(now.time(), QLocale::LongFormat) + QStringLiteral(" : ") +
                         text + QStringLiteral("\r\n");
    const QByteArray bytes = CodePage::ToDb(line);
    if (f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write logs.txt: " + f.errorString().toStdString());
}

void SaveTextFile(const QString &text, const QString &fileName)
{
    QString norm = text;
    // Pairs go first; otherwise the "\r" of each "\r\n" would become a line break of its own and
    // double the lines.
    norm.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    norm.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = norm.split(QLatin1Char('\n'));
    // A trailing line break ends the last line; it does not start another one.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    QString out;
    for (const QString &l : lines)
        out += l + QStringLiteral("\r\n");
    QFile f(fileName);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(CodePage::ToDb(out));
}

// Changes dest and also returns it. Only an empty dest skips the separator, so an empty item still
// adds one: "a" and "" with "," give "a,".
QString JoinText(QString &dest, const QString &item, const QString &sep)
{
    if (dest.isEmpty())
        dest = item;
    else
        dest = dest + sep + item;
    return dest;
}
