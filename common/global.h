#pragma once
// Small shared routines: message boxes, the program folder, URL encoding, text cleaning,
// random pauses, the diagnostic log, text files, file versions, joining texts.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

// Message box kinds of ShowMsg.
enum : int {
    MSG_INFO = 1,
    MSG_WARNING = 2,
    MSG_ERROR = 3,
    MSG_QUESTION = 4,
    // Kind 4 with Cancel as the default button, for questions whose yes destroys data (a
    // flag on kind 4, as the system's second-button-default flag is).
    MSG_QUESTION_CANCEL = MSG_QUESTION | 0x100,
};
// Answers of a kind-4 box.
enum : int {
    ID_OK = 1,
    ID_CANCEL = 2,
};

// The diagnostic log switch; nothing in the program turns it on.
extern std::atomic<bool> bWriteLog;

// Shows a box with no owner, on top of other windows; the program's windows stay usable
// while it is open. Returns ID_OK or ID_CANCEL for kind 4 and
// MSG_QUESTION_CANCEL (closing counts as Cancel), otherwise 0. Other kinds show nothing.
int ShowMsg(const QString &text, const QString &caption, int kind);

// The one seam through which tests answer message boxes instead of a person.
// While a hook is set, ShowMsg calls it instead of showing a box; its return value is the
// answer of a question box (ignored for the other kinds).
using MsgBoxHook = std::function<int(const QString &text, const QString &caption, int kind)>;
void SetMsgBoxHook(MsgBoxHook hook);
// What shows the boxes when no hook is set: the windowed program installs its message box
// (runtime/msgbox.h); without one a box's text goes to the log and a question is declined.
void SetMsgBoxShower(MsgBoxHook show);

QString GetExePath(); // the program folder, with a trailing separator
QString GetExeName(); // the program file's name, without folder
QString IncludeBackslash(const QString &path);

QByteArray UrlEncode(const QByteArray &data, bool plus);
QString CleanText(const QString &text);
int RandomRangeNum(int high, int low);

void WriteLog(const QString &text); // throws std::runtime_error when the file fails
void SaveTextFile(const QString &text, const QString &fileName);
QString GetFileVer(const QString &fileName);
QString JoinText(QString &dest, const QString &item, const QString &sep);

// Frees the objects of a list of owned pointers, first to last, then empties it.
template <typename List> void FreeListObjects(List &list)
{
    for (auto *obj : list)
        delete obj;
    list.clear();
}
