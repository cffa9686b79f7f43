#pragma once
// Conversion between the in-memory UTF-16 text and the legacy Chinese code pages.
//
// The database keeps its text in GB18030: it reads files written by installations on a
// code page 936 system unchanged and can hold every character. Spreadsheet cells use
// code page 936 (GBK), which the users' spreadsheet programs decode; a character GBK
// lacks becomes "?".
#include <QByteArray>
#include <QString>

namespace CodePage {

QByteArray ToDb(const QString &text);
QString FromDb(const QByteArray &bytes);
QString FromDb(const char *bytes, qsizetype len);
// The database's bytes appended to out as UTF-8: the same text as FromDb gives, without the
// detour through UTF-16 for the common characters.
void AppendDbAsUtf8(QByteArray &out, QByteArrayView bytes);

QByteArray ToCell(const QString &text);
QString FromCell(const QByteArray &bytes);

} // namespace CodePage
