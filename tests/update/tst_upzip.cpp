// Unpacking the updater's package: how far an archive may expand, counted on what its
// entries really produce. Archives are written with libzip itself.
#include "upzip.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <zip.h>

using namespace Qt::StringLiterals;

namespace {

struct Item
{
    QString name;
    qint64 size;
    bool zeros;   // else bytes that do not compress
    bool deflate; // else stored
};

// Builds the archive from memory buffers, which keep has to hold until zip_close is done. When
// keep grows, the QByteArray handles move but not their bytes, so pointers already given to libzip
// stay good. Returns false on a libzip failure.
bool WriteZip(const QString &file, const QList<Item> &items, QList<QByteArray> &keep)
{
    int err = 0;
    zip_t *z = zip_open(QFile::encodeName(file).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z)
        return false;
    QRandomGenerator rng(7);
    for (const Item &it : items) {
        QByteArray data(it.size, '\0');
        // Fills whole 32-bit words only. The incompressible items here have sizes that are
        // multiples of 4; otherwise the last one to three bytes would stay zero.
        if (!it.zeros)
            rng.fillRange(reinterpret_cast<quint32 *>(data.data()), it.size / 4);
        keep << data; // libzip reads the buffers at zip_close
        zip_source_t *src = zip_source_buffer(z, keep.last().constData(), zip_uint64_t(it.size), 0);
        const zip_int64_t idx =
            src ? zip_file_add(z, it.name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8) : -1;
        // zip_set_file_compression returns 0 on success. zip_discard drops the archive without
        // writing it.
        if (idx < 0 || zip_set_file_compression(z, zip_uint64_t(idx),
                                                it.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0)) {
            zip_discard(z);
            return false;
        }
    }
    return zip_close(z) == 0;
}

} // namespace

Q_DECLARE_METATYPE(QList<Item>)

class TstUpZip : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void limits_data()
    {
        QTest::addColumn<QList<Item>>("items");
        QTest::addColumn<qint64>("entryLimit");
        QTest::addColumn<qint64>("totalLimit");
        QTest::addColumn<QString>("refusal"); // empty: unpacked
        const qint64 MiB = 1 << 20;
        // The defaults are taken from the type itself, so rows that do not set a limit of their
        // own follow any change to them.
        const qint64 entry = TUnzipLimits{}.entry, total = TUnzipLimits{}.total;
        // doc/a.txt lies in a folder that has no entry of its own in the archive, so unpacking
        // must create it.
        QTest::addRow("ordinary package")
            << QList<Item>{{u"update.exe"_s, 300000, false, true}, {u"doc/a.txt"_s, 20, true, true}}
            << entry << total << QString();
        // Deflated far beyond 100:1 as well, yet it must unpack.
        QTest::addRow("small file of zeros") // under the ratio's threshold
            << QList<Item>{{u"pad.bin"_s, 32 * 1024, true, true}} << entry << total << QString();
        // 2 MiB of zeros deflates to a few KiB, roughly 1000:1, so the ratio is what the refusal
        // has to name.
        QTest::addRow("expands more than 100:1")
            << QList<Item>{{u"ok.txt"_s, 100, false, false}, {u"zeros.bin"_s, 2 * MiB, true, true}}
            << entry << total << u"more than 100:1"_s;
        // Stored, so the ratio is 1:1 and only the size can refuse it: 2 MiB against a limit of 1
        // MiB.
        QTest::addRow("an entry past its limit")
            << QList<Item>{{u"ok.txt"_s, 100, false, false}, {u"big.bin"_s, 2 * MiB, false, false}}
            << MiB << total << u"entry expands past"_s;
        // Each entry is 1 MiB: the first two reach 2 MiB and the third would make 3 MiB, past the
        // total of 2.5 MiB.
        QTest::addRow("all entries past the total")
            << QList<Item>{{u"a.bin"_s, MiB, false, false},
                           {u"b.bin"_s, MiB, false, false},
                           {u"c.bin"_s, MiB, false, false}}
            << entry << 2 * MiB + MiB / 2 << u"archive expands past"_s;
    }
    void limits()
    {
        QFETCH(QList<Item>, items);
        QFETCH(qint64, entryLimit);
        QFETCH(qint64, totalLimit);
        QFETCH(QString, refusal);
        QTemporaryDir work;
        const QString zip = work.filePath(u"up.zip"_s);
        QList<QByteArray> keep;
        QVERIFY(WriteZip(zip, items, keep));
        const QString dest = work.filePath(u"app"_s);
        QVERIFY(QDir().mkpath(dest));
        TUnzipLimits limits;
        limits.entry = entryLimit;
        limits.total = totalLimit;
        QString error;
        const bool ok = UnpackZip(zip, dest, &error, limits);
        QCOMPARE(ok, refusal.isEmpty());
        // Only the top level is listed, which is enough: an entry in a folder would leave that
        // folder here.
        const QStringList written = QDir(dest).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
        if (ok) {
            for (const Item &it : items)
                QCOMPARE(QFileInfo(dest + u'/' + it.name).size(), it.size);
        } else {
            QVERIFY2(error.contains(refusal), qPrintable(error));
            // Refused before anything is written, the entries ahead of the bad one too.
            QCOMPARE(written, QStringList());
        }
    }
};

QTEST_GUILESS_MAIN(TstUpZip)
#include "tst_upzip.moc"
