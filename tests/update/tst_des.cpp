/*
 * Tests the DES code at two levels. TDesBlock is checked on single 8-byte blocks against published
 * vectors and, where the legacy provider loads, against OpenSSL on random keys and blocks. The
 * text functions are checked for their framing: zero padding, keys cut or filled to 8 bytes, one
 * byte per character, upper-case hex and the errors raised as EDesError. The last test runs the
 * Python simulator and needs python3 and the source tree at run time.
 */
#include "des.h"
#include "testsupport.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <openssl/evp.h>
#include <openssl/provider.h>

using namespace Qt::StringLiterals;

namespace {

using Block = std::array<uint8_t, 8>;

// Needs at least 16 hex digits: the copy takes 8 decoded bytes whatever the length of b, and
// further bytes are dropped.
Block FromHex(const char *hex)
{
    const QByteArray b = QByteArray::fromHex(hex);
    Block out{};
    std::copy(b.begin(), b.begin() + 8, out.begin());
    return out;
}

QByteArray ToHex(const Block &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), 8).toHex().toUpper();
}

// OpenSSL's DES-ECB (legacy provider), the independent implementation compared with.
class OpenSslDes
{
public:
    OpenSslDes()
    {
        m_legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        // Loading a provider explicitly stops OpenSSL from loading the default one by itself, so
        // it is loaded here as well.
        m_default = OSSL_PROVIDER_load(nullptr, "default");
        if (m_legacy)
            m_cipher = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
    }
    // The cipher is released before the provider it came from is unloaded. EVP_CIPHER_free accepts
    // null; the unload calls are guarded.
    ~OpenSslDes()
    {
        EVP_CIPHER_free(m_cipher);
        if (m_legacy)
            OSSL_PROVIDER_unload(m_legacy);
        if (m_default)
            OSSL_PROVIDER_unload(m_default);
    }
    // False when either the provider or the fetch failed; Crypt has no cipher to work with then.
    bool available() const { return m_cipher != nullptr; }

    // ECB over whole blocks, no padding.
    QByteArray Crypt(const QByteArray &key, const QByteArray &data, bool encrypt) const
    {
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        // EVP_CipherUpdate may write up to one block more than it is given; 16 spare bytes cover
        // that, and truncate cuts the result to what was really written.
        QByteArray out(data.size() + 16, '\0');
        int n = 0, m = 0;
        EVP_CipherInit_ex(ctx, m_cipher, nullptr,
                          reinterpret_cast<const unsigned char *>(key.constData()), nullptr,
                          encrypt ? 1 : 0);
        // Padding is on by default: encryption would append a whole extra block to 8 bytes of
        // data, and the comparison with a single block would fail.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &n,
                         reinterpret_cast<const unsigned char *>(data.constData()),
                         int(data.size()));
        EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + n, &m);
        EVP_CIPHER_CTX_free(ctx);
        out.truncate(n + m);
        return out;
    }

private:
    OSSL_PROVIDER *m_legacy = nullptr;
    OSSL_PROVIDER *m_default = nullptr;
    EVP_CIPHER *m_cipher = nullptr;
};

QString Latin1(const QByteArray &b)
{
    return QString::fromLatin1(b);
}

} // namespace

class TstDes : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void publishedVectors_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QByteArray>("cipher");
        // The worked example of FIPS 46 tutorials and the ECB example of FIPS 81.
        QTest::addRow("FIPS 46 example") << "133457799BBCDFF1"_ba
                                         << "0123456789ABCDEF"_ba
                                         << "85E813540F0AB405"_ba;
        // The cipher block is all zero bytes, so the result must keep its full length rather than
        // have the zeros taken for padding.
        QTest::addRow("zero result") << "0E329232EA6D0D73"_ba
                                     << "8787878787878787"_ba
                                     << "0000000000000000"_ba;
        QTest::addRow("FIPS 81 block 1") << "0123456789ABCDEF"_ba
                                         << "4E6F772069732074"_ba
                                         << "3FA40E8A984D4815"_ba;
        QTest::addRow("FIPS 81 block 2") << "0123456789ABCDEF"_ba
                                         << "68652074696D6520"_ba
                                         << "6A271787AB8883F9"_ba;
        QTest::addRow("FIPS 81 block 3") << "0123456789ABCDEF"_ba
                                         << "666F7220616C6C20"_ba
                                         << "893D51EC4B563B53"_ba;
    }
    void publishedVectors()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, plain);
        QFETCH(QByteArray, cipher);
        const TDesBlock des(FromHex(key.constData()));
        QCOMPARE(ToHex(des.Encrypt(FromHex(plain.constData()))), cipher);
        QCOMPARE(ToHex(des.Decrypt(FromHex(cipher.constData()))), plain);
    }

    void matchesOpenSsl()
    {
        OpenSslDes ref;
        if (!ref.available())
            QSKIP("OpenSSL's legacy provider (DES) is not available; published vectors only");
        // A fixed seed: a round that fails will fail again on the next run.
        QRandomGenerator gen(46);
        for (int i = 0; i < 400; ++i) {
            Block key{}, block{};
            for (auto &b : key)
                b = uint8_t(gen.bounded(256));
            for (auto &b : block)
                b = uint8_t(gen.bounded(256));
            const QByteArray k(reinterpret_cast<const char *>(key.data()), 8);
            const QByteArray p(reinterpret_cast<const char *>(block.data()), 8);
            const TDesBlock des(key);
            const Block c = des.Encrypt(block);
            const QByteArray cb(reinterpret_cast<const char *>(c.data()), 8);
            QCOMPARE(cb.toHex(), ref.Crypt(k, p, true).toHex());
            QCOMPARE(ToHex(des.Decrypt(c)), p.toHex().toUpper());
        }
        // The framing is zero padding and ECB: a 9-character text is two blocks.
        const QByteArray key = "k3y!"_ba;
        // 9 bytes and 7 zeros make 16; the 4-byte key is likewise filled with 4 zeros below, since
        // OpenSSL reads 8 key bytes.
        const QByteArray padded = "ABCDEFGHI"_ba + QByteArray(7, '\0');
        QCOMPARE(DesEncryptHex(u"ABCDEFGHI"_s, Latin1(key)).toLatin1(),
                 ref.Crypt(key + QByteArray(4, '\0'), padded, true).toHex().toUpper());
    }

    // The digits are 16 for each started block of 8 characters: the 45 characters of the JSON row
    // need 6 blocks, hence 96, while exactly 8 characters need one block, with no block of pure
    // padding added.
    void framing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("digits");
        QTest::addRow("empty") << QString() << u"abcdefgh"_s << 0;
        QTest::addRow("5 characters") << u"3|1.1"_s << u"abcdefgh"_s << 16;
        QTest::addRow("8 characters") << u"12345678"_s << u"abcdefgh"_s << 16;
        QTest::addRow("9 characters") << u"123456789"_s << u"abcdefgh"_s << 32;
        QTest::addRow("short key") << u"hello"_s << u"ab"_s << 16;
        QTest::addRow("long key") << u"hello"_s << u"abcdefghijkl"_s << 16;
        QTest::addRow("JSON reply")
            << u"{\"code\":1,\"data\":\"http://h/p.zip\",\"crc\":\"12\"}"_s << u"Qv7x#2Lp"_s << 96;
    }
    void framing()
    {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QFETCH(int, digits);
        const QString hex = DesEncryptHex(text, key);
        QCOMPARE(hex.size(), digits);
        QCOMPARE(hex, hex.toUpper());
        QCOMPARE(DesEncrypt(text, key).size(), digits / 2);
        // Equality with the text shows that the padding zeros are stripped again, which is why a
        // text may not itself end in NUL.
        QCOMPARE(DesDecryptHex(hex, key), text);
        QCOMPARE(DesDecryptHex(hex.toLower(), key), text);
        // A last odd digit is ignored.
        QCOMPARE(DesDecryptHex(hex + u"7"_s, key), text);
    }

    void keyLength()
    {
        const QString text = u"payload!"_s;
        QCOMPARE(DesEncryptHex(text, u"ab"_s),
                 DesEncryptHex(text, u"ab"_s + QString(6, QChar(u'\0'))));
        QCOMPARE(DesEncryptHex(text, u"abcdefghXYZ"_s), DesEncryptHex(text, u"abcdefgh"_s));
        // "h" is 0x68 and "j" is 0x6A, which differ in a bit that DES uses; "i" is 0x69 and
        // differs from "h" in the lowest bit only.
        QVERIFY(DesEncryptHex(text, u"abcdefgh"_s) != DesEncryptHex(text, u"abcdefgj"_s));
        // The lowest bit of each key byte is parity, which DES ignores ("h" and "i").
        QCOMPARE(DesEncryptHex(text, u"abcdefgh"_s), DesEncryptHex(text, u"abcdefgi"_s));
    }

    // 0x4E2D has the low byte 0x2D, which is "-". The upper byte is lost, so only characters up to
    // U+00FF survive a round trip.
    void bytesOfText()
    {
        // Each code unit gives its low byte; deciphered bytes come back as U+0000..U+00FF.
        QCOMPARE(DesEncryptHex(QString(QChar(0x4E2D)), u"k"_s), DesEncryptHex(u"-"_s, u"k"_s));
        const QString high = QString::fromLatin1("\xE9\xFF\x80");
        QCOMPARE(DesDecryptHex(DesEncryptHex(high, u"k"_s), u"k"_s), high);
        // An incomplete last block of ciphertext is ignored.
        const QString two = DesEncrypt(u"abcdefghij"_s, u"k"_s);
        // 10 characters give 16 cipher bytes; of the 12 kept, the first 8 form a block and the
        // other 4 are dropped.
        QCOMPARE(DesDecrypt(two.left(12), u"k"_s), u"abcdefgh"_s);
    }

    void errors_data()
    {
        QTest::addColumn<bool>("encrypt");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("message");
        QTest::addRow("text ends in NUL")
            << true << u"abc"_s + QChar(u'\0') << u"Error: the last char is NULL char."_s;
        QTest::addRow("only NUL") << true << QString(QChar(u'\0'))
                                  << u"Error: the last char is NULL char."_s;
        QTest::addRow("letter beyond F")
            << false << u"0123456789ABCDEG"_s << u"Error: not a Hex String"_s;
        // The pair " 3" must be refused as well: a decoder that skips blanks, as
        // QByteArray::fromHex does, would let it pass.
        QTest::addRow("blank in a pair") << false << u"01 3"_s << u"Error: not a Hex String"_s;
    }
    void errors()
    {
        QFETCH(bool, encrypt);
        QFETCH(QString, input);
        QFETCH(QString, message);
        try {
            if (encrypt)
                DesEncryptHex(input, u"k"_s);
            else
                DesDecryptHex(input, u"k"_s);
            // Reached only if the call returned, so a missing error fails the test instead of
            // passing unnoticed.
            QFAIL("no error raised");
        } catch (const EDesError &e) {
            QCOMPARE(QString::fromLatin1(e.what()), message);
        }
    }

    // The site simulator writes the same cipher again in Python; both must frame alike.
    void matchesSimulator_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addRow("program request") << u"Qv7x#2Lp"_s << u"3|1.1"_s;
        QTest::addRow("updater request") << u"T3st#Key"_s << u"4|12.34"_s;
        QTest::addRow("short key, 9 chars") << u"ab"_s << u"123456789"_s;
        QTest::addRow("JSON") << u"longer key!"_s << u"{\"code\":0,\"crc\":\"\"}"_s;
    }
    void matchesSimulator()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        const QString script = SourceDir() + u"/tools/sitesim/site_update.py"_s;
        // An empty string stands for a script that did not start, took over 30 seconds or returned
        // non-zero. As neither the hex nor the text is empty in these rows, the comparison then
        // fails.
        auto run = [&](const QStringList &args) {
            QProcess p;
            p.start(u"python3"_s, QStringList{script} + args);
            if (!p.waitForFinished(30000) || p.exitCode() != 0)
                return QString();
            return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        };
        const QString hex = DesEncryptHex(text, key);
        QCOMPARE(run({u"enc"_s, key, text}), hex);
        QCOMPARE(run({u"dec"_s, key, hex.toLower()}), text);
    }
};

QTEST_GUILESS_MAIN(TstDes)
#include "tst_des.moc"
