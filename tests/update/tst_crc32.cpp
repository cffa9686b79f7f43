/*
 * Checks FileCrc32 against zlib's own crc32 run over the same bytes in one call, at sizes around
 * the 65521-byte blocks in which the file is read, and against a published check value, with 0
 * expected for a file that cannot be opened.
 */
#include "crc32.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <zlib.h>

class TstCrc32 : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void matchesZlib_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addRow("empty") << qsizetype(0);
        QTest::addRow("one block exactly") << qsizetype(65521);
        QTest::addRow("one byte past a block") << qsizetype(65522);
        // 196580 bytes: three full reads and one of 17, so the running CRC must be carried across
        // reads and the short last one counted by its own length.
        QTest::addRow("several blocks and a tail") << qsizetype(3 * 65521 + 17);
    }
    void matchesZlib()
    {
        QFETCH(qsizetype, size);
        QByteArray data(size, Qt::Uninitialized);
        // Seeded with the size, so a row gets the same bytes on every run.
        QRandomGenerator gen(size);
        for (char &c : data)
            c = char(gen.bounded(256));
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("pkg.bin"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
        f.close();
        const auto expected = quint32(
            crc32(0L, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
        QCOMPARE(FileCrc32(file), expected);
    }

    void checkValueAndMissingFile()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("check.txt"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("123456789");
        f.close();
        QCOMPARE(FileCrc32(file), 0xCBF43926u); // the standard check value
        QCOMPARE(FileCrc32(dir.filePath(QStringLiteral("missing.bin"))), 0u);
    }
};

QTEST_GUILESS_MAIN(TstCrc32)
#include "tst_crc32.moc"
