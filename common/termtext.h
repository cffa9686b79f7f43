#pragma once
// Text bound for a terminal. Values come from the site (shop names, page titles) or from a
// database file: an escape sequence in one must not reach the terminal as one.
#include <QString>
#include <QStringView>

// value with every control character (C0, DEL, C1 U+0080-U+009F) written as \xNN (two
// lower-case hex digits); a backslash stays as it is. Characters in keep pass unchanged:
// a line's own tabs and line ends.
QString TerminalText(const QString &value, QStringView keep = {});

// True when text holds a character TerminalText would escape.
bool HasControlChars(QStringView text);
