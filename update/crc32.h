#pragma once
// CRC-32 (ISO-HDLC, as in ZIP) of a whole file.
#include <QString>
#include <QtGlobal>

// Reads the file in blocks of 65,521 bytes; 0 when the file cannot be opened.
quint32 FileCrc32(const QString &fileName);
