// The Debian package: built by CPack from this build tree, checked with the tools a
// distribution uses, then unpacked and run the way a user runs an installed program, with
// its program folder read-only and the data in the user's own data folder.
#include "codepage.h"
#include "qarveloversion.h"
#include "rawdb.h"
#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <memory>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int kToolMs = 600000;
constexpr int kRunMs = 120000;
const QString kKeyword = u"连衣裙"_s;

using Run = RunResult;

// Runs a tool to its end, with the event loop turning.
Run RunTool(const QString &program, const QStringList &args, int timeoutMs = kToolMs,
            const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    RunOptions o;
    o.env = env;
    o.timeoutMs = timeoutMs;
    Run r = RunProgram(program, args, o);
    if (r.timedOut)
        r.err = u"timed out"_s;
    return r;
}

QStringList FilesUnder(const QString &dir)
{
    QStringList out;
    QDirIterator it(dir,
                    QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

// The X window of the given title that the given process shows; empty when there is none.
QString WindowOf(qint64 pid, const QString &title)
{
    const Run tree = RunTool(u"xwininfo"_s, {u"-root"_s, u"-tree"_s}, 30000);
    const QRegularExpression line(u"^\\s*(0x[0-9a-f]+) \"(.*)\": \\("_s,
                                  QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(tree.out); it.hasNext();) {
        const auto m = it.next();
        if (m.captured(2) != title)
            continue;
        const Run p = RunTool(u"xprop"_s, {u"-id"_s, m.captured(1), u"_NET_WM_PID"_s}, 30000);
        if (p.out.trimmed().endsWith(u" = "_s + QString::number(pid)))
            return m.captured(1);
    }
    return {};
}

// The icons a window offers its window manager (_NET_WM_ICON), as images.
QList<QImage> WindowIcons(const QString &window, QString *why)
{
    const Run r = RunTool(u"xprop"_s,
                          {u"-len"_s, u"4000000"_s, u"-id"_s, window, u"-notype"_s, u"-f"_s,
                           u"_NET_WM_ICON"_s, u"32c"_s, u"_NET_WM_ICON"_s},
                          30000);
    QList<QImage> icons;
    const qsizetype eq = r.out.indexOf(u" = "_s);
    if (r.code != 0 || eq < 0) {
        *why = r.out.left(300) + r.err.left(300);
        return icons;
    }
    const QStringList words = r.out.mid(eq + 3).split(u',');
    QList<quint32> v;
    v.reserve(words.size());
    for (const QString &w : words)
        v << w.trimmed().toUInt();
    // Each icon: width, height, then its pixels as ARGB.
    for (qsizetype i = 0; i + 2 <= v.size();) {
        const int w = int(v[i]), h = int(v[i + 1]);
        i += 2;
        if (w <= 0 || h <= 0 || i + qsizetype(w) * h > v.size()) {
            *why = u"malformed _NET_WM_ICON"_s;
            return {};
        }
        QImage img(w, h, QImage::Format_ARGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                img.setPixel(x, y, v[i++]);
        icons << img;
    }
    return icons;
}

} // namespace

class TstPackage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void lintianFindsNoErrors();
    void desktopEntryStartsTheProgramWithItsIcon();
    void dependenciesComeFromTheBinaries();
    void installedCliWritesToTheUserDataFolder();
    void installedWindowShowsItsIconAndTheSameDatabaseAndChecksNoUpdate();
    void portableCopyOfTheSameProgramStillChecksForUpdates();
    void softwareCentreMetadataIsValid();
    void installedByDpkgAndRemovedWithoutTrace();

private:
    // Runs one of the package's programs as a user without rights to the program folder.
    QStringList AsUser(const QString &program, const QStringList &args) const;
    QString UserProgram() const { return m_runAsOther ? u"setpriv"_s : QString(); }
    bool GiveToUser(const QString &path) const;
    QProcessEnvironment UserEnv() const;
    Run RunAsUser(const QString &exe, const QStringList &args) const;
    std::unique_ptr<QProcess> StartAsUser(const QString &exe) const;
    // The package's files in its program folder: the programs and the installed mark.
    static QStringList ProgramFiles()
    {
        return {u"qarvelo"_s, u"qarvelo-cli"_s, u"qarvelo.installed"_s};
    }
    QString DataFolder() const { return m_xdgData + u"/Qarvelo/"_s; }
    QString Title() const { return u"Qarvelo V"_s + QLatin1StringView(QARVELO_VERSION_SHORT); }

    QTemporaryDir m_work;
    QString m_deb;
    QString m_root;       // the unpacked package
    QString m_programDir; // its program folder
    QString m_home;
    QString m_xdgData;
    bool m_runAsOther = false; // root runs the programs as "nobody"
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    SiteSim m_sim;
    std::unique_ptr<QProcess> m_window;
};

void TstPackage::initTestCase()
{
    QVERIFY(m_work.isValid());
    // Others may need to reach what lies below it.
    QVERIFY(QFile::setPermissions(m_work.path(), QFile::Permissions(0x7755)));
    const QString work = m_work.path();

    // The same build tree the tests run from: no second build.
    const Run cpack = RunTool(u"cpack"_s, {u"-G"_s, u"DEB"_s, u"--config"_s,
                                           QStringLiteral(QARVELO_BUILD_DIR "/CPackConfig.cmake"),
                                           u"-B"_s, work + u"/cpack"_s});
    QVERIFY2(cpack.code == 0, qPrintable(cpack.out + cpack.err));
    m_deb = work + u"/cpack/qarvelo_"_s + QLatin1StringView(QARVELO_VERSION) + u"_amd64.deb"_s;
    QVERIFY2(QFile::exists(m_deb), qPrintable(cpack.out));

    m_root = work + u"/root"_s;
    const Run x = RunTool(u"dpkg-deb"_s, {u"-x"_s, m_deb, m_root});
    QVERIFY2(x.code == 0, qPrintable(x.err));
    m_programDir = m_root + u"/usr/lib/qarvelo"_s;

    m_runAsOther = geteuid() == 0;
    if (m_runAsOther) {
        // Root may write anywhere; a user may not write to an installed program's folder.
        const passwd *pw = getpwnam("nobody");
        QVERIFY(pw);
        m_uid = pw->pw_uid;
        m_gid = pw->pw_gid;
    } else {
        m_uid = geteuid();
        m_gid = getegid();
        QVERIFY(QFile::setPermissions(m_programDir, QFile::Permissions(0x5555)));
    }
    m_home = work + u"/home"_s;
    m_xdgData = m_home + u"/xdg-data"_s;
    QVERIFY(QDir().mkpath(m_home + u"/runtime"_s));
    QVERIFY(QFile::setPermissions(m_home + u"/runtime"_s, QFile::Permissions(0x7700)));
    QVERIFY(GiveToUser(m_home));
    QVERIFY(GiveToUser(m_home + u"/runtime"_s));
    // The display's key, for a user who cannot read the test's own copy.
    const QString xauth = qEnvironmentVariable("XAUTHORITY");
    if (!xauth.isEmpty()) {
        QVERIFY(QFile::copy(xauth, m_home + u"/.Xauthority"_s));
        QVERIFY(GiveToUser(m_home + u"/.Xauthority"_s));
    }

    QVERIFY2(m_sim.start(), qPrintable(m_sim.error()));
}

void TstPackage::cleanup()
{
    if (m_window)
        StopProgram(*m_window);
    m_window.reset();
}

bool TstPackage::GiveToUser(const QString &path) const
{
    return !m_runAsOther || ::chown(QFile::encodeName(path).constData(), m_uid, m_gid) == 0;
}

QStringList TstPackage::AsUser(const QString &program, const QStringList &args) const
{
    if (!m_runAsOther)
        return args;
    return QStringList{u"--reuid=%1"_s.arg(m_uid), u"--regid=%1"_s.arg(m_gid), u"--clear-groups"_s,
                       u"--"_s, program} +
           args;
}

QProcessEnvironment TstPackage::UserEnv() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(u"QARVELO_APP_DIR"_s);
    env.insert(u"HOME"_s, m_home);
    env.insert(u"XDG_DATA_HOME"_s, m_xdgData);
    env.insert(u"XDG_RUNTIME_DIR"_s, m_home + u"/runtime"_s);
    env.insert(u"XDG_CONFIG_HOME"_s, m_home + u"/.config"_s);
    env.insert(u"XDG_CACHE_HOME"_s, m_home + u"/.cache"_s);
    if (env.contains(u"XAUTHORITY"_s))
        env.insert(u"XAUTHORITY"_s, m_home + u"/.Xauthority"_s);
    const QString base = m_sim.base();
    env.insert(u"QARVELO_SEARCH_BASE"_s, base);
    env.insert(u"QARVELO_LOGIN_BASE"_s, base);
    env.insert(u"QARVELO_HOME_BASE"_s, u"http://localhost:%1"_s.arg(m_sim.port()));
    // The update service is there to be asked: only the portable copy may ask it.
    env.insert(u"QARVELO_UPDATE_HOSTS"_s, base + u"/"_s);
    env.insert(u"QARVELO_REPORT_SHOWN"_s, u"1"_s);
    return env;
}

Run TstPackage::RunAsUser(const QString &exe, const QStringList &args) const
{
    return m_runAsOther ? RunTool(UserProgram(), AsUser(exe, args), kRunMs, UserEnv())
                        : RunTool(exe, args, kRunMs, UserEnv());
}

std::unique_ptr<QProcess> TstPackage::StartAsUser(const QString &exe) const
{
    // setpriv runs it in its own process.
    return m_runAsOther ? StartProgram(UserProgram(), AsUser(exe, {}), UserEnv(), false)
                        : StartProgram(exe, {}, UserEnv(), false);
}

void TstPackage::lintianFindsNoErrors()
{
    const Run r = RunTool(u"lintian"_s, {u"--no-tag-display-limit"_s, m_deb});
    QStringList errors;
    for (const QString &line : r.out.split(u'\n'))
        if (line.startsWith(u"E: "_s))
            errors << line;
    if (!r.out.trimmed().isEmpty())
        qInfo().noquote() << "lintian:\n" << r.out.trimmed();
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'\n')));
    QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
}

void TstPackage::desktopEntryStartsTheProgramWithItsIcon()
{
    const QString entry = m_root + u"/usr/share/applications/invalid.qarvelo.Qarvelo.desktop"_s;
    const Run v = RunTool(u"desktop-file-validate"_s, {entry});
    QVERIFY2(v.code == 0 && v.out.trimmed().isEmpty(), qPrintable(v.out + v.err));

    QFile f(entry);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    const auto value = [&](const QString &key) {
        const auto m = QRegularExpression(u"^"_s + QRegularExpression::escape(key) + u"=(.*)$"_s,
                                          QRegularExpression::MultilineOption)
                           .match(text);
        return m.hasMatch() ? m.captured(1).trimmed() : QString();
    };
    QVERIFY(!value(u"Name[zh_CN]"_s).isEmpty());
    QVERIFY(!value(u"Comment[zh_CN]"_s).isEmpty());

    // Exec names the window program on the PATH, a link into the program's own folder.
    const QString exec = value(u"Exec"_s);
    QCOMPARE(exec, u"qarvelo"_s);
    for (const QString &cmd : {exec, u"qarvelo-cli"_s}) {
        const QFileInfo onPath(m_root + u"/usr/bin/"_s + cmd);
        QVERIFY2(onPath.isSymLink(), qPrintable(cmd));
        QCOMPARE(QFileInfo(onPath.symLinkTarget()).canonicalFilePath(),
                 QFileInfo(m_programDir + u"/"_s + cmd).canonicalFilePath());
        QVERIFY(QFileInfo(m_programDir + u"/"_s + cmd).isExecutable());
    }

    // Icon names a theme icon drawn at every size its folder promises.
    QCOMPARE(value(u"Icon"_s), u"qarvelo"_s);
    const QString theme = m_root + u"/usr/share/icons/hicolor/"_s;
    QVERIFY(QFile::exists(theme + u"scalable/apps/qarvelo.svg"_s));
    int sizes = 0;
    const QRegularExpression sizeDir(u"^(\\d+)x(\\d+)$"_s);
    for (const QString &dir : QDir(theme).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const auto m = sizeDir.match(dir);
        if (!m.hasMatch())
            continue;
        const QImage img(theme + dir + u"/apps/qarvelo.png"_s);
        QVERIFY2(!img.isNull(), qPrintable(dir));
        QCOMPARE(img.size(), QSize(m.captured(1).toInt(), m.captured(2).toInt()));
        ++sizes;
    }
    QVERIFY(sizes >= 4);
}

void TstPackage::dependenciesComeFromTheBinaries()
{
    const Run r = RunTool(u"dpkg-deb"_s, {u"-f"_s, m_deb, u"Depends"_s});
    QCOMPARE(r.code, 0);
    const QString depends = r.out;
    // Versioned entries as dpkg-shlibdeps writes them, for libraries no one listed; the
    // browser's helper process comes with its library's entry.
    for (const QString &lib :
         {u"libqt6webenginecore6 ("_s, u"libsqlite3-0 ("_s, u"libcurl4 ("_s, u"libzip4 ("_s,
          u"libc6 ("_s, u"libqt6webenginecore6-bin"_s, u"qt6-qpa-plugins"_s})
        QVERIFY2(depends.contains(lib), qPrintable(lib + u" in "_s + depends));
}

void TstPackage::installedCliWritesToTheUserDataFolder()
{
    const QStringList programFiles = FilesUnder(m_programDir);
    const Run collect = RunAsUser(m_root + u"/usr/bin/qarvelo-cli"_s, {u"collect"_s, kKeyword});
    QVERIFY2(collect.code == 0, qPrintable(collect.out + collect.err));

    // Nothing was written beside the program.
    QCOMPARE(FilesUnder(m_programDir), programFiles);
    QCOMPARE(programFiles, ProgramFiles());

    // The data folder is the user's own, and holds the keyword with its shops.
    const QFileInfo folder(DataFolder());
    QVERIFY(folder.isDir());
    QCOMPARE(folder.ownerId(), m_uid);
    QCOMPARE(int(folder.permissions() & QFile::Permissions(0x0077)), 0);
    QVERIFY(QFileInfo(DataFolder() + u"browser"_s).isDir());
    RawDb db(DataFolder() + u"Data/Data.dll"_s);
    QCOMPARE(CodePage::FromDb(db.scalar("select KeyName from tbl_keys")), kKeyword);
    QVERIFY(db.scalar("select count(*) from tbl_infos").toLongLong() > 0);

    // The other command finds the same database.
    const Run list = RunAsUser(m_root + u"/usr/bin/qarvelo-cli"_s, {u"list"_s});
    QCOMPARE(list.code, 0);
    QVERIFY2(list.out.contains(u'\t' + kKeyword + u'\t'), qPrintable(list.out));
}

void TstPackage::installedWindowShowsItsIconAndTheSameDatabaseAndChecksNoUpdate()
{
    if (!QFile::exists(DataFolder() + u"Data/Data.dll"_s))
        QSKIP("needs the collection of installedCliWritesToTheUserDataFolder");
    const qsizetype before = m_sim.requests().size();
    m_window = StartAsUser(m_root + u"/usr/bin/qarvelo"_s);
    QVERIFY(m_window->waitForStarted(10000));
    QByteArray out;
    const QDeadlineTimer deadline(kRunMs);
    while (!out.contains("qarvelo: window shown") && !deadline.hasExpired() &&
           m_window->state() == QProcess::Running) {
        m_window->waitForReadyRead(100);
        out += m_window->readAllStandardOutput();
    }
    QVERIFY2(out.contains("qarvelo: window shown"),
             qPrintable(QString::fromLocal8Bit(out + m_window->readAllStandardError())));

    // The window offers the drawn icon, pixel for pixel, at the sizes it was drawn at.
    QString window;
    QTRY_VERIFY_WITH_TIMEOUT(!(window = WindowOf(m_window->processId(), Title())).isEmpty(), 10000);
    QString why;
    const QList<QImage> icons = WindowIcons(window, &why);
    QVERIFY2(!icons.isEmpty(), qPrintable(why));
    for (const QImage &icon : icons) {
        const QString file =
            m_root + u"/usr/share/icons/hicolor/%1x%2/apps/qarvelo.png"_s.arg(icon.width())
                         .arg(icon.height());
        // The window's pixmaps hold premultiplied pixels: the same round trip here.
        const QImage drawn = QImage(file)
                                 .convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                 .convertToFormat(QImage::Format_ARGB32);
        QVERIFY2(!drawn.isNull(), qPrintable(file));
        QVERIFY2(icon == drawn, qPrintable(file));
    }

    // It opened the database the command line filled, in the user's data folder.
    const QString db = QFileInfo(DataFolder() + u"Data/Data.dll"_s).canonicalFilePath();
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QString fds = u"/proc/%1/fd"_s.arg(m_window->processId());
            for (const QFileInfo &fd : QDir(fds).entryInfoList(QDir::System | QDir::Files))
                if (fd.symLinkTarget() == db)
                    return true;
            return false;
        }(),
        10000);

    // Its start is complete once it has loaded its home page; by then a portable copy has
    // asked the update service (see the next test). This one asks nothing.
    const auto homeLoaded = [&] {
        const QList<QJsonObject> reqs = m_sim.requests();
        for (qsizetype i = before; i < reqs.size(); ++i)
            if (reqs.at(i).value("path"_L1).toString() == u"/"_s)
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(homeLoaded(), 60000);
    const QList<QJsonObject> reqs = m_sim.requests();
    for (qsizetype i = before; i < reqs.size(); ++i)
        QVERIFY2(!reqs.at(i).value("path"_L1).toString().contains(u"SoftApi"_s),
                 qPrintable(reqs.at(i).value("path"_L1).toString()));
    QCOMPARE(m_window->state(), QProcess::Running);
    StopProgram(*m_window);
    QCOMPARE(FilesUnder(m_programDir), ProgramFiles());
}

void TstPackage::portableCopyOfTheSameProgramStillChecksForUpdates()
{
    // The packaged program in a folder its user may write to: the portable layout.
    const QString portable = m_work.path() + u"/portable"_s;
    QVERIFY(QDir().mkpath(portable));
    for (const QString &name : {u"qarvelo"_s, u"qarvelo-cli"_s}) {
        QVERIFY(QFile::copy(m_programDir + u"/"_s + name, portable + u"/"_s + name));
        QVERIFY(GiveToUser(portable + u"/"_s + name));
    }
    QVERIFY(GiveToUser(portable));
    const qsizetype before = m_sim.requests().size();
    m_window = StartAsUser(portable + u"/qarvelo"_s);
    QVERIFY(m_window->waitForStarted(10000));
    const auto asked = [&] {
        const QList<QJsonObject> reqs = m_sim.requests();
        for (qsizetype i = before; i < reqs.size(); ++i)
            if (reqs.at(i).value("path"_L1).toString().endsWith(u"api/SoftApi/Login"_s))
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(asked(), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(portable + u"/Data/Data.dll"_s), 30000);
    StopProgram(*m_window);
}

void TstPackage::softwareCentreMetadataIsValid()
{
    const QString id = u"invalid.qarvelo.Qarvelo"_s;
    const QString file = m_root + u"/usr/share/metainfo/"_s + id + u".metainfo.xml"_s;
    const Run v = RunTool(u"appstreamcli"_s, {u"validate"_s, u"--no-net"_s, file});
    QVERIFY2(v.code == 0, qPrintable(v.out + v.err));

    // Its id names the desktop entry it launches; English and Chinese texts.
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString xml = QString::fromUtf8(f.readAll());
    QVERIFY(xml.contains(u"<id>"_s + id + u"</id>"_s));
    QVERIFY(xml.contains(u"<launchable type=\"desktop-id\">"_s + id + u".desktop</launchable>"_s));
    QVERIFY(QFile::exists(m_root + u"/usr/share/applications/"_s + id + u".desktop"_s));
    QVERIFY(xml.contains(u"<summary xml:lang=\"zh-CN\">"_s));
    QVERIFY(xml.contains(u"<p xml:lang=\"zh-CN\">"_s));
    QVERIFY(xml.contains(u"<release version=\""_s + QLatin1StringView(QARVELO_VERSION) + u'"'));
}

// apt install, a run by root, apt remove: as dpkg does it, in a root of its own.
void TstPackage::installedByDpkgAndRemovedWithoutTrace()
{
    if (geteuid() != 0)
        QSKIP("dpkg installs as root only");
    const QString root = m_work.path() + u"/dpkg-root"_s;
    const QString admin = root + u"/var/lib/dpkg"_s;
    for (const QString &d : {u"/updates"_s, u"/info"_s, u"/triggers"_s})
        QVERIFY(QDir().mkpath(admin + d));
    QFile status(admin + u"/status"_s);
    QVERIFY(status.open(QIODevice::WriteOnly));
    status.close();
    const auto files = [&] {
        QStringList out;
        for (const QString &f : FilesUnder(root))
            if (!f.startsWith(u"var/lib/dpkg"_s))
                out << f;
        return out;
    };
    const QStringList before = files();

    // Its libraries are the host's: this root has none of them.
    const Run install =
        RunTool(u"dpkg"_s, {u"--root="_s + root, u"--force-depends"_s, u"-i"_s, m_deb});
    QVERIFY2(install.code == 0, qPrintable(install.out + install.err));
    const QString programDir = root + u"/usr/lib/qarvelo"_s;
    QCOMPARE(FilesUnder(programDir), ProgramFiles());
    QVERIFY(QFileInfo(root + u"/usr/share/bash-completion/completions/qarvelo-cli"_s).isFile());
    // The schedules' user units where systemd looks for them, and enabled for nobody.
    for (const QString unit : {u"qarvelo-collect.service"_s, u"qarvelo-collect.timer"_s})
        QVERIFY2(QFileInfo(root + u"/usr/lib/systemd/user/"_s + unit).isFile(), qPrintable(unit));
    QVERIFY(!QFileInfo::exists(root + u"/etc/systemd/user/timers.target.wants"_s));

    // Root may write to the program folder, and keeps its data in its own data folder.
    const QString home = m_work.path() + u"/root-home"_s;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(u"QARVELO_APP_DIR"_s);
    env.insert(u"HOME"_s, home);
    env.insert(u"XDG_DATA_HOME"_s, home + u"/data"_s);
    const Run list = RunTool(root + u"/usr/bin/qarvelo-cli"_s, {u"list"_s}, kRunMs, env);
    QVERIFY2(list.code == 0, qPrintable(list.out + list.err));
    QVERIFY(QFileInfo::exists(home + u"/data/Qarvelo/Data/Data.dll"_s));
    const Run version = RunTool(root + u"/usr/bin/qarvelo-cli"_s, {u"--version"_s}, kRunMs, env);
    QCOMPARE(version.out.trimmed(), u"qarvelo-cli "_s + QLatin1StringView(QARVELO_VERSION));
    QCOMPARE(FilesUnder(programDir), ProgramFiles());

    const Run remove =
        RunTool(u"dpkg"_s, {u"--root="_s + root, u"--force-depends"_s, u"-r"_s, u"qarvelo"_s});
    QVERIFY2(remove.code == 0, qPrintable(remove.out + remove.err));
    QVERIFY(!QFileInfo::exists(programDir));
    QCOMPARE(files(), before);
}

QTEST_MAIN(TstPackage)
#include "tst_package.moc"
