// What qarvelo-cli prints for a person when the values it prints hold control characters:
// shop names, ranks and good rates from the site, a page title, a keyword from the database.
// Every human-readable command is run as a user's script runs it and its bytes are checked:
// no control byte but the line ends and the command's own separating tabs, no DEL, no C1
// character; the values are there, escaped as \xNN. --json stays exact.
#include "clirun.h"
#include "hostilefixture.h"
#include "termtext.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace CliRun;

namespace {

const QString kKey = u"控制字符"_s;       // the keyword the commands name
const QString kStrange = u"异常标题"_s;   // the simulator's error pages with a chosen title

struct Bytes
{
    int code = -1;
    QByteArray out;
    QByteArray err;
};

Bytes Run(const QStringList &args)
{
    QProcess p;
    p.setProcessEnvironment(CliEnv(0));
    p.start(CliPath(), args);
    Bytes b;
    if (!p.waitForFinished(kRunMs)) {
        p.kill();
        p.waitForFinished();
        return b;
    }
    b.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    b.out = p.readAllStandardOutput();
    b.err = p.readAllStandardError();
    return b;
}

// Why bytes are not printable text whose lines hold tabs separators each, or an empty string.
// tabs -1: any number of tabs (checked elsewhere).
QString NotPrintable(const QByteArray &bytes, int tabs)
{
    for (const char c : bytes) {
        const uchar u = uchar(c);
        if ((u < 0x20 && u != '\t' && u != '\n') || u == 0x7f)
            return u"control byte 0x%1"_s.arg(u, 2, 16, QChar(u'0'));
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes);
    if (utf8.hasError())
        return u"not UTF-8 (a raw C1 byte?)"_s;
    for (const QChar c : text)
        if (c.unicode() >= 0x80 && c.unicode() <= 0x9f)
            return u"C1 character U+%1"_s.arg(c.unicode(), 4, 16, QChar(u'0'));
    if (tabs >= 0)
        for (const QString &line : text.split(u'\n', Qt::SkipEmptyParts))
            if (line.count(u'\t') != tabs)
                return u"%1 tabs in \"%2\""_s.arg(line.count(u'\t')).arg(line);
    return {};
}

} // namespace

class TstCliText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void commandsPrintOnlyText_data();
    void commandsPrintOnlyText();

private:
    SiteSim m_sim;
    std::unique_ptr<TempAppDir> m_app;
};

void TstCliText::initTestCase()
{
    QVERIFY2(m_sim.start(), qPrintable(m_sim.error()));
    m_sim.applySettings();
}

void TstCliText::init()
{
    m_app = std::make_unique<TempAppDir>();
    QVERIFY(m_app->isValid());
}

void TstCliText::cleanup()
{
    m_app.reset();
}

void TstCliText::commandsPrintOnlyText_data()
{
    QTest::addColumn<QString>("value");
    QTest::addRow("colour") << u"红\x1b[31m色\x1b[0m"_s;
    QTest::addRow("window title (OSC)") << u"\x1b]0;owned\x07店"_s;
    QTest::addRow("clear screen") << u"\x1b[2J\x1b[H店"_s;
    QTest::addRow("CR and LF") << u"上\r下\n行"_s;
    QTest::addRow("NUL") << (u"前"_s + QChar(0) + u"后"_s);
    QTest::addRow("tab") << u"一\t二"_s;
    QTest::addRow("DEL and BS") << u"删\x7f\x08除"_s;
    QTest::addRow("C1 CSI and NEL") << u"c1\u009b31m\u0085x"_s;
    // Text that only looks like an escape is printed as it is.
    QTest::addRow("backslash") << u"C:\\x1b\\店"_s;
}

void TstCliText::commandsPrintOnlyText()
{
    QFETCH(QString, value);
    const QString shown = TerminalText(value);
    QVERIFY(SeedHostileKeyword(kKey, value) > 0);
    // A keyword holding the value itself, as a database another program wrote may.
    QVERIFY(SeedHostileKeyword(u"关键词"_s + value, u"店"_s) > 0);

    // list: five columns, four tabs a line; the keyword escaped.
    Bytes r = Run({u"list"_s});
    QCOMPARE(r.code, 0);
    QCOMPARE(NotPrintable(r.out, 4), QString());
    QVERIFY2(QString::fromUtf8(r.out).contains(u"\t关键词"_s + shown + u'\t'), r.out.constData());
    QCOMPARE(r.err, QByteArray());
    // --json keeps the value exactly.
    r = Run({u"list"_s, u"--json"_s});
    QCOMPARE(r.code, 0);
    const QJsonArray keys = QJsonDocument::fromJson(r.out).array();
    QCOMPARE(keys.size(), 2);
    QCOMPARE(keys[1][u"keyword"_s].toString(), u"关键词"_s + value);

    // runs: no value of the site, its own tabs only.
    r = Run({u"runs"_s, kKey});
    QCOMPARE(r.code, 0);
    QCOMPARE(NotPrintable(r.out, -1), QString());
    QCOMPARE(QString::fromUtf8(r.out).count(u'\n'), 2);

    // changes: a shop line is two spaces, the title, one tab, its values.
    r = Run({u"changes"_s, kKey});
    QCOMPARE(r.code, 0);
    QCOMPARE(NotPrintable(r.out, -1), QString());
    const QStringList lines = QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
    for (const QString &line : lines)
        QCOMPARE(line.count(u'\t'), line.startsWith(u"  "_s) ? 1 : 0);
    QVERIFY2(lines.contains(u"  "_s + shown + u"·B\tplace 2, sales 10, items 7, good rate "_s +
                            shown + u", rank "_s + shown),
             r.out.constData());
    QVERIFY2(lines.contains(u"  "_s + shown + u"\tplace 1 -> 2 (+1); sales 100 -> 150 (+50); rank "_s +
                            shown + u"1 -> "_s + shown),
             r.out.constData());
    r = Run({u"changes"_s, kKey, u"--json"_s});
    QCOMPARE(QJsonDocument::fromJson(r.out)[u"gone"_s][0][u"title"_s].toString(),
             value + u"·B"_s);

    // Messages on stderr: an export, clear and delete, a keyword that is not stored.
    QTemporaryDir out;
    for (const QStringList &args :
         {QStringList{u"export"_s, kKey, out.filePath(u"a.csv"_s)}, QStringList{u"clear"_s, kKey},
          QStringList{u"runs"_s, u"没有"_s}, QStringList{u"delete"_s, kKey}}) {
        r = Run(args);
        QCOMPARE(NotPrintable(r.out, 0), QString());
        QCOMPARE(NotPrintable(r.err, 0), QString());
    }

    // collect: its page lines and its summary, which names the last page's title (a page
    // of the site that was no result page).
    const QJsonDocument set = m_sim.control(u"/sim/strange-title"_s, {{u"t"_s, value}});
    QCOMPARE(set[u"title"_s].toString(), value);
    r = Run({u"collect"_s, kStrange, u"--no-window"_s});
    QCOMPARE(r.code, 1);
    QCOMPARE(NotPrintable(r.out, 0), QString());
    QCOMPARE(NotPrintable(r.err, 0), QString());
    const QString err = QString::fromUtf8(r.err);
    QVERIFY2(err.contains(u"were not result pages"_s), r.err.constData());
}

QTEST_GUILESS_MAIN(TstCliText)
#include "tst_clitext.moc"
