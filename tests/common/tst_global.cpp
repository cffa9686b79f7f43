// The shared helper routines, the code-page unit and the settings.
#include "codepage.h"
#include "global.h"
#include "settings.h"
#include "testsupport.h"

#include <QFile>
#include <QSet>
#include <QTest>
#include <QtEndian>

using namespace Qt::StringLiterals;

namespace {

// Writes v low byte first at byte off, as PE headers store it. There is no growth or bounds check
// of its own, so the buffer must already reach off + 2.
void put16(QByteArray &b, int off, quint16 v) { qToLittleEndian(v, b.data() + off); }
void put32(QByteArray &b, int off, quint32 v) { qToLittleEndian(v, b.data() + off); }

// A minimal PE image whose only section holds a version resource with the given version.
// pe32plus chooses the 64-bit optional header layout.
QByteArray MakePe(quint16 a, quint16 b, quint16 c, quint16 d, bool pe32plus, bool withVersion)
{
    // Size of the optional header, which also places the section table: opt is 0x58, so the table
    // starts at 0x138 for PE32 (224) and at 0x148 for PE32+ (240).
    const int optSize = pe32plus ? 240 : 224;
    // Offset of the data directories inside the optional header. Each entry takes 8 bytes, so the
    // resource directory, index 2, lies at dirsAt + 16.
    const int dirsAt = pe32plus ? 112 : 96;
    // The first 0x200 bytes hold the headers, the second 0x200 the section. Every field not set
    // below stays zero.
    QByteArray img(0x400, '\0');
    img[0] = 'M';
    img[1] = 'Z';
    put32(img, 0x3C, 0x40);
    // The explicit length keeps the two NULs, which the plain literal would lose.
    img.replace(0x40, 4, QByteArray("PE\0\0", 4));
    const int coff = 0x44;
    put16(img, coff, pe32plus ? 0x8664 : 0x14C);
    put16(img, coff + 2, 1);
    put16(img, coff + 16, quint16(optSize));
    const int opt = coff + 20;
    put16(img, opt, pe32plus ? 0x20B : 0x10B);
    // Without this entry the headers name no resource directory, though the tree below is still
    // written. A reader that ignored the directory and took the section by itself would find a
    // version here.
    if (withVersion) {
        put32(img, opt + dirsAt + 16, 0x1000);
        put32(img, opt + dirsAt + 20, 0x100);
    }
    const int sec = opt + optSize;
    img.replace(sec, 5, ".rsrc");
    // Maps the section: virtual address 0x1000 for 0x200 bytes, stored at file offset 0x200. An
    // address turns into a file offset as address - 0x1000 + 0x200.
    put32(img, sec + 8, 0x200);
    put32(img, sec + 12, 0x1000);
    put32(img, sec + 16, 0x200);
    put32(img, sec + 20, 0x200);
    const int r = 0x200;
    // root: type 16 (version) -> name 1 -> language 0x409 -> data entry
    put16(img, r + 14, 1);
    put32(img, r + 16, 16);
    // The high bit marks a subdirectory, and the rest is its offset from the root of the tree,
    // here 0x18. The entry of the last level has the bit clear, so 0x48 there leads to a data
    // entry.
    put32(img, r + 20, 0x80000000u | 0x18);
    put16(img, r + 0x18 + 14, 1);
    put32(img, r + 0x18 + 16, 1);
    put32(img, r + 0x18 + 20, 0x80000000u | 0x30);
    put16(img, r + 0x30 + 14, 1);
    put32(img, r + 0x30 + 16, 0x409);
    put32(img, r + 0x30 + 20, 0x48);
    // Unlike the offsets in the tree, the data entry holds a virtual address: 0x1058 maps to file
    // offset 0x258, which is v below.
    put32(img, r + 0x48, 0x1000 + 0x58);
    // 0x5C is 92 bytes: 40 for the block's header and key, and 52 for the fixed version data.
    put32(img, r + 0x48 + 4, 0x5C);
    const int v = r + 0x58;
    put16(img, v, 0x5C);
    put16(img, v + 2, 52);
    const QString key = QStringLiteral("VS_VERSION_INFO");
    // The key is 15 UTF-16 units from v + 6 to v + 36. Its terminator ends at 38, and padding to a
    // multiple of four puts the fixed data at v + 40.
    for (int i = 0; i < key.size(); ++i)
        put16(img, v + 6 + 2 * i, key.at(i).unicode());
    put32(img, v + 40, 0xFEEF04BD);
    put32(img, v + 44, 0x00010000);
    // Two numbers share a 32-bit word, the first in the upper half: 12 and 34 give 0x000C0022. The
    // cast comes before the shift so that it is done unsigned.
    put32(img, v + 48, quint32(a) << 16 | b);
    put32(img, v + 52, quint32(c) << 16 | d);
    return img;
}

} // namespace

// Checks the free helper functions, CodePage and Settings through their results alone. Several
// tests change process-wide state (the message box shower, bWriteLog, environment variables) and
// put it back at their end, because the tests run one after the other in the same process.
class TstGlobal : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs a slot with the slot of the same name plus _data and runs it once for each
    // row, so both names have to change together.
    void includeBackslash_data();
    void includeBackslash();
    void urlEncode_data();
    void urlEncode();
    void cleanText_data();
    void cleanText();
    void randomRangeNum();
    void joinText();
    void showMsgSeam();
    void showMsgWithoutWindows();
    void freeListObjects();
    void getFileVer_data();
    void getFileVer();
    void saveTextFileAndLog();
    void codePages();
    void dbTextToUtf8_data();
    void dbTextToUtf8();
    void settingsDefaultsAndOverrides();
    void exePathFollowsAppDir();
};

// A path that ends in either kind of slash stays as it is; otherwise "/" is added. Empty text and
// text of blanks come back unchanged, so no path to the root arises from a missing one.
void TstGlobal::includeBackslash_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::addRow("appends") << "/opt/q" << "/opt/q/";
    QTest::addRow("already slash") << "/opt/q/" << "/opt/q/";
    QTest::addRow("already backslash") << "C:\\q\\" << "C:\\q\\";
    QTest::addRow("blank") << "   " << "   ";
    QTest::addRow("empty") << "" << "";
}

void TstGlobal::includeBackslash()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(IncludeBackslash(in), out);
}

// Letters, digits and - . _ : / pass through, other bytes become % and two upper-case hex digits.
// The encoder works on bytes, so the caller picks the character encoding first.
void TstGlobal::urlEncode_data()
{
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<bool>("plus");
    QTest::addColumn<QByteArray>("out");
    QTest::addRow("unreserved") << QByteArray("a-Z.0_9:/") << false << QByteArray("a-Z.0_9:/");
    QTest::addRow("tilde star") << QByteArray("~*") << false << QByteArray("%7E%2A");
    // newRow takes the name as it stands. addRow would treat it as a printf format and read %20 as
    // the start of a conversion.
    QTest::newRow("blank as %20") << QByteArray("a b") << false << QByteArray("a%20b");
    QTest::addRow("blank as plus") << QByteArray("a b") << true << QByteArray("a+b");
    // Each character is three UTF-8 bytes, and each byte is encoded by itself: E5 A5 B3, then E8
    // A3 85.
    QTest::addRow("chinese utf8") << QStringLiteral("女装").toUtf8() << false
                                  << QByteArray("%E5%A5%B3%E8%A3%85");
    QTest::addRow("reserved") << QByteArray("&=?#%+") << false << QByteArray("%26%3D%3F%23%25%2B");
    // The length is given because the second byte is a NUL, which must be encoded and not end the
    // text.
    QTest::addRow("high and nul") << QByteArray("\xff\x00", 2) << false << QByteArray("%FF%00");
}

void TstGlobal::urlEncode()
{
    QFETCH(QByteArray, in);
    QFETCH(bool, plus);
    QFETCH(QByteArray, out);
    QCOMPARE(UrlEncode(in, plus), out);
}

// The apostrophe turns into a blank, while + & ; and % vanish without one, so "a+b" closes up to
// "ab".
void TstGlobal::cleanText_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::addRow("empty") << "" << "";
    QTest::addRow("apostrophe becomes blank") << "it's ok" << "it s ok";
    QTest::addRow("four removed") << "a+b&c;d%e" << "abcde";
    QTest::addRow("chinese kept") << QStringLiteral("女装+童装") << QStringLiteral("女装童装");
}

void TstGlobal::cleanText()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(CleanText(in), out);
}

// The upper bound comes first and both ends can be drawn. The last four calls pin the cases
// without a draw between bounds, where the first argument comes back: reversed, zero, negative and
// equal bounds.
void TstGlobal::randomRangeNum()
{
    QSet<int> seen;
    // With 2000 draws from four values, a fairly even generator leaves one out with a chance near
    // zero, so the count of 4 below is a stable check that both ends are reached.
    for (int i = 0; i < 2000; ++i) {
        const int v = RandomRangeNum(5, 2);
        QVERIFY2(v >= 2 && v <= 5, qPrintable(QString::number(v)));
        seen.insert(v);
    }
    QCOMPARE(seen.size(), 4);
    QCOMPARE(RandomRangeNum(2, 5), 2);
    QCOMPARE(RandomRangeNum(0, 0), 0);
    QCOMPARE(RandomRangeNum(-3, -7), -3);
    QCOMPARE(RandomRangeNum(4, 4), 4);
}

// JoinText changes dest in place and also returns the result. The separator goes in only when dest
// already holds text, so the first call yields "A" without a leading tab.
void TstGlobal::joinText()
{
    QString dest;
    QCOMPARE(JoinText(dest, QStringLiteral("A"), QStringLiteral("\t")), QStringLiteral("A"));
    QCOMPARE(JoinText(dest, QStringLiteral("B"), QStringLiteral("\t")), QStringLiteral("A\tB"));
    QCOMPARE(dest, QStringLiteral("A\tB"));
}

void TstGlobal::showMsgSeam()
{
    MsgBoxRecorder rec;
    // Kinds 5 and 0 are neither information nor question: the result is 0 and the recorder sees no
    // box.
    QCOMPARE(ShowMsg(QStringLiteral("x"), QStringLiteral("提示"), 5), 0);
    QCOMPARE(ShowMsg(QStringLiteral("x"), QStringLiteral("提示"), 0), 0);
    QVERIFY(rec.boxes().isEmpty()); // other kinds show nothing
    QCOMPARE(ShowMsg(QStringLiteral("info"), QStringLiteral("提示"), MSG_INFO), 0);
    // A queued answer serves one question: q1 takes ID_CANCEL, and q2, with the queue empty, gets
    // the recorder's ID_OK.
    rec.queueAnswer(ID_CANCEL);
    QCOMPARE(ShowMsg(QStringLiteral("q1"), QStringLiteral("提示"), MSG_QUESTION), int(ID_CANCEL));
    QCOMPARE(ShowMsg(QStringLiteral("q2"), QStringLiteral("提示"), MSG_QUESTION), int(ID_OK));
    QCOMPARE(rec.texts(), (QStringList{QStringLiteral("info"), QStringLiteral("q1"),
                                       QStringLiteral("q2")}));
    QCOMPARE(rec.boxes().at(1).kind, int(MSG_QUESTION));
    QCOMPARE(rec.boxes().at(0).caption, QStringLiteral("提示"));
}

// Without the window's message box (qarvelo-cli, the subsystems' own tests) nothing is
// shown and a question counts as declined; once a shower is installed it answers.
void TstGlobal::showMsgWithoutWindows()
{
    // These two calls need a state without recorder and without shower, so they come before either
    // is installed.
    QCOMPARE(ShowMsg(QStringLiteral("q"), QStringLiteral("提示"), MSG_QUESTION), int(ID_CANCEL));
    QCOMPARE(ShowMsg(QStringLiteral("i"), QStringLiteral("提示"), MSG_INFO), 0);
    QStringList shown;
    SetMsgBoxShower([&](const QString &text, const QString &, int) {
        shown << text;
        return int(ID_OK);
    });
    QCOMPARE(ShowMsg(QStringLiteral("q"), QStringLiteral("提示"), MSG_QUESTION), int(ID_OK));
    {
        // While the recorder lives it takes the box, so "hooked" never reaches the shower and
        // shown still holds just "q" at the end. The inner braces end its life before the shower
        // is removed.
        MsgBoxRecorder rec; // the tests' hook comes first
        QCOMPARE(ShowMsg(QStringLiteral("hooked"), QStringLiteral("提示"), MSG_INFO), 0);
    }
    // The lambda refers to the local list shown, so it must not stay installed once this function
    // has returned.
    SetMsgBoxShower({});
    QCOMPARE(shown, QStringList{QStringLiteral("q")});
}

void TstGlobal::freeListObjects()
{
    // Static because the member functions of a local struct cannot use the enclosing function's
    // automatic variables.
    static int alive = 0;
    struct Obj
    {
        Obj() { ++alive; }
        ~Obj() { --alive; }
    };
    QList<Obj *> list{new Obj, new Obj, new Obj};
    QCOMPARE(alive, 3);
    // Both effects are checked: the objects are deleted, and the list is emptied so that no
    // dangling pointers stay in it.
    FreeListObjects(list);
    QCOMPARE(alive, 0);
    QVERIFY(list.isEmpty());
}

void TstGlobal::getFileVer_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("version");
    QTest::addRow("pe32 1.1.0.5") << MakePe(1, 1, 0, 5, false, true) << "1.1";
    QTest::addRow("pe32+ 12.34.5.6") << MakePe(12, 34, 5, 6, true, true) << "12.34";
    QTest::addRow("no version resource") << MakePe(1, 1, 0, 5, false, false) << "0";
    // The cut at 0x260 leaves the headers and the whole tree but just the first 8 bytes of the
    // version block at 0x258. The sizes in the headers then promise more than the file has.
    QTest::addRow("truncated") << MakePe(1, 1, 0, 5, false, true).left(0x260) << "0";
    QTest::addRow("not a program") << QByteArray("plain text") << "0";
    QTest::addRow("empty") << QByteArray() << "0";
    QByteArray badSig = MakePe(2, 0, 0, 0, false, true);
    // Byte 40 of the version block holds the signature of the fixed data, so everything up to it
    // is still valid.
    put32(badSig, 0x258 + 40, 0x12345678);
    QTest::addRow("bad signature") << badSig << "0";
    QByteArray loop = MakePe(2, 0, 0, 0, false, true);
    // Offset 0 with the subdirectory bit set, in the entry of the second level. The search has to
    // give up with "0" here and not walk in circles.
    put32(loop, 0x200 + 0x18 + 20, 0x80000000u); // a subdirectory pointing back to the root
    QTest::addRow("looping tree") << loop << "0";
}

void TstGlobal::getFileVer()
{
    QFETCH(QByteArray, image);
    QFETCH(QString, version);
    TempAppDir dir;
    const QString file = dir.path() + QStringLiteral("update.exe");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(image);
    // Closing flushes the buffered bytes, so that GetFileVer, which opens the file by name, sees
    // the whole image.
    f.close();
    QCOMPARE(GetFileVer(file), version);
    QCOMPARE(GetFileVer(dir.path() + QStringLiteral("missing.exe")), QStringLiteral("0"));
}

void TstGlobal::saveTextFileAndLog()
{
    TempAppDir dir;
    const QString file = dir.path() + QStringLiteral("upinfo.up");
    SaveTextFile(QStringLiteral("qarvelo\n第二行"), file);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The lone LF became CR LF and the last line got a break of its own. The bytes are in the
    // database's encoding, not UTF-8.
    QCOMPARE(f.readAll(), CodePage::ToDb(QStringLiteral("qarvelo\r\n第二行\r\n")));
    f.close();
    // Text that already ends in CR LF gets no second break.
    SaveTextFile(QStringLiteral("one\r\n"), file); // replaces the file
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("one\r\n"));

    // The log writes nothing while its switch is off.
    WriteLog(QStringLiteral("silent"));
    QVERIFY(!QFile::exists(dir.path() + QStringLiteral("logs.txt")));
    bWriteLog = true;
    WriteLog(QStringLiteral("第一"));
    WriteLog(QStringLiteral("second"));
    // The switch is global, so it goes off again before the checks, which may leave the function
    // early.
    bWriteLog = false;
    QFile log(dir.path() + QStringLiteral("logs.txt"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = CodePage::FromDb(log.readAll());
    // The file ends in a break, which would otherwise count as an empty third line.
    const QStringList lines = text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    // Just the end of each line is compared; the part before " : " is left open.
    QVERIFY(lines.at(0).endsWith(QStringLiteral(" : 第一")));
    QVERIFY(lines.at(1).endsWith(QStringLiteral(" : second")));
}

void TstGlobal::codePages()
{
    const QString s = QStringLiteral("店铺 O'Neil 😀");
    QCOMPARE(CodePage::FromDb(CodePage::ToDb(s)), s); // GB18030 holds every character
    // Bytes written by a code page 936 system read back unchanged.
    QCOMPARE(CodePage::FromDb(QByteArray("\xb5\xea\xc6\xcc")), QStringLiteral("店铺"));
    // Cells differ from database text in what they can hold: an emoji, which ToDb keeps, becomes a
    // single "?" in ToCell.
    QCOMPARE(CodePage::ToCell(QStringLiteral("店铺")), QByteArray("\xb5\xea\xc6\xcc"));
    QCOMPARE(CodePage::ToCell(QStringLiteral("a😀b")), QByteArray("a?b"));
}

// The export's way from the database's bytes to UTF-8 must give what the converter gives,
// also around the characters it leaves to the converter and on broken bytes.
void TstGlobal::dbTextToUtf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // 126 lead bytes times 190 trail bytes make 23940 pairs, assigned or not. The blank after each
    // cannot be a trail byte, so a pair decoded wrongly does not shift those behind it.
    QByteArray everyPair;
    for (int lead = 0x81; lead <= 0xFE; ++lead)
        for (int trail = 0x40; trail <= 0xFE; ++trail)
            if (trail != 0x7F)
                everyPair.append(char(lead)).append(char(trail)).append(' ');
    QTest::addRow("every two-byte character") << everyPair;
    QTest::addRow("empty") << QByteArray();
    // 11 counts the NUL and the z behind it; without the length the text would end at the NUL.
    QTest::addRow("ASCII, control characters, a NUL")
        << QByteArray("a,\"b\"\t\x1f\r\n\0z", 11);
    QTest::addRow("Chinese between ASCII") << CodePage::ToDb(u"店铺 O'Neil 连衣裙/4.8"_s);
    QTest::addRow("four-byte characters") << CodePage::ToDb(u"店😀𠀀€\u00e9"_s);
    QTest::addRow("lead byte at the end") << QByteArray("\xb5\xea\xc6");
    QTest::addRow("lead byte before ASCII") << QByteArray("\xb5\xea\xc6 a");
    QTest::addRow("0x80 and 0xFF") << QByteArray("a\x80\xb5\xea\xff");
    // Three of the four bytes of a GB18030 sequence, so the text ends in the middle of a
    // character.
    QTest::addRow("four-byte start cut") << QByteArray("\x81\x30\x81");
}

void TstGlobal::dbTextToUtf8()
{
    QFETCH(QByteArray, bytes);
    // Starting with content shows that the function appends and does not replace. The expected
    // text comes from FromDb, which makes the converter the reference for broken bytes as well.
    QByteArray out("kept");
    CodePage::AppendDbAsUtf8(out, bytes);
    QCOMPARE(out, "kept" + CodePage::FromDb(bytes).toUtf8());
}

void TstGlobal::settingsDefaultsAndOverrides()
{
    const QByteArray names[] = {"QARVELO_SEARCH_BASE", "QARVELO_UPDATE_HOSTS",
                                "QARVELO_PACE_PERCENT", "QARVELO_UPDATE_KEY",
                                "QARVELO_UPDATE_PUBKEY"};
    QHash<QByteArray, QByteArray> saved;
    // A developer's own variables would hide the defaults, so they are remembered, removed, and
    // put back at the end.
    for (const QByteArray &n : names) {
        saved[n] = qgetenv(n.constData());
        qunsetenv(n.constData());
    }
    QCOMPARE(Settings::SearchBase(), QStringLiteral("https://s.taobao.com"));
    QVERIFY(Settings::UpdateHosts().isEmpty());
    QCOMPARE(Settings::PacePercent(), 100);
    QCOMPARE(Settings::PaceMs(3000), 3000);
    QCOMPARE(Settings::UpdateKey().size(), 8);
    QCOMPARE(Settings::UpdatePubKey(), Settings::ReleasePubKey()); // the built-in one

    qputenv("QARVELO_SEARCH_BASE", "http://127.0.0.1:8080/");
    qputenv("QARVELO_UPDATE_HOSTS", "http://a/; http://b ;;http://c/;http://d/");
    qputenv("QARVELO_PACE_PERCENT", "10");
    QCOMPARE(Settings::SearchBase(), QStringLiteral("http://127.0.0.1:8080"));
    QCOMPARE(Settings::UpdateHosts(), (QStringList{QStringLiteral("http://a/"),
                                                   QStringLiteral("http://b/"),
                                                   QStringLiteral("http://c/")}));
    // 3000 ms at 10 percent is 300. The new value shows at once, so Settings reads the environment
    // at each call and keeps no copy from the calls above.
    QCOMPARE(Settings::PaceMs(3000), 300);
    qputenv("QARVELO_PACE_PERCENT", "junk");
    QCOMPARE(Settings::PacePercent(), 100);

    for (const QByteArray &n : names) {
        // qgetenv gives an empty array both for an unset variable and for an empty one, so both
        // end up unset.
        if (saved[n].isEmpty())
            qunsetenv(n.constData());
        else
            qputenv(n.constData(), saved[n]);
    }
}

void TstGlobal::exePathFollowsAppDir()
{
    TempAppDir dir;
    // Calls that build paths from GetExePath land in the temporary folder while a TempAppDir
    // lives, which is what keeps the log test out of the real program folder.
    QCOMPARE(GetExePath(), dir.path());
    // The name comes without a path or suffix, and it ties this check to the name the test program
    // is built under.
    QCOMPARE(GetExeName(), QStringLiteral("tst_global"));
}

QTEST_MAIN(TstGlobal)
#include "tst_global.moc"
