#pragma once
// Text from the site (shop names, nicks, regions, ranks, page titles) and keywords, shown by
// Qt: always as the text it is. Qt reads rich text wherever Qt::mightBeRichText guesses so
// (tooltips, labels and message boxes left at Qt::AutoText) and Qt Charts reads every title
// and label as HTML; markup in a value would change the window, and an <img> would make Qt
// read a file (a FIFO blocks the thread for ever, a device fills memory). Labels and message
// boxes that show a value are set to Qt::PlainText; the rest goes through these.
#include <QString>

// A tooltip Qt shows as exactly this text. A text Qt could take for rich text is handed over
// as rich text of the escaped value (its line ends and spaces kept).
QString PlainToolTip(const QString &text);

// For what Qt always reads as HTML (Qt Charts' titles, axis and category labels): the text
// escaped.
QString HtmlText(const QString &text);

// For a tray message: Qt's own balloon shows its text as it is, while a desktop's
// notification service may read markup in it. One text fits both only without markup
// characters, so <, > and & become their full-width forms.
QString NotificationText(const QString &text);
