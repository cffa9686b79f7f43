/*
 * Feeds the file to zlib's crc32 block by block, so memory use does not grow with its size; a file
 * that cannot be opened gives 0, as does an empty one.
 */
#include "crc32.h"

#include <QFile>

#include <zlib.h>

quint32 FileCrc32(const QString &fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    constexpr qint64 kBlock = 65521;
    QByteArray buf(kBlock, Qt::Uninitialized);
    uLong crc = crc32(0L, Z_NULL, 0);
    for (;;) {
        const qint64 n = f.read(buf.data(), kBlock);
        if (n <= 0)
            break;
        crc = crc32(crc, reinterpret_cast<const Bytef *>(buf.constData()), uInt(n));
    }
    return quint32(crc);
}
