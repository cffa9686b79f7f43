#include "updatetestutil.h"

#include "updatehttp.h"

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>

using namespace Qt::StringLiterals;

QString HostBase(const SiteSim &sim, const QString &name, const QString &flags)
{
    // The flags segment is filled with "-" when empty: name "p1" without flags gives "/u/p1/-/".
    return sim.base() + u"/u/"_s + name + u'/' + (flags.isEmpty() ? u"-"_s : flags) + u'/';
}

QString ClosedPortBase()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return u"http://127.0.0.1:%1/"_s.arg(port);
}

bool ReleaseHold(const SiteSim &sim, const QString &name)
{
    TUpdateHttp http;
    QByteArray body;
    return http.Get(sim.base() + u"/update-control/release/"_s + name, body);
}

QList<QJsonObject> RequestsTo(const SiteSim &sim, const QString &name, const QString &pathEnd)
{
    QList<QJsonObject> out;
    // The closing slash keeps "a1" from also matching requests to "a10".
    const QString prefix = u"/u/"_s + name + u'/';
    for (const QJsonObject &r : sim.requests()) {
        const QString path = r.value("path"_L1).toString();
        if (path.startsWith(prefix) && path.endsWith(pathEnd))
            out << r;
    }
    return out;
}

bool TestSigningKey::make()
{
    QProcess p;
    p.start(u"bash"_s, {SourceDir() + u"/scripts/sign-package"_s, u"new-key"_s, m_dir.path()});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        error = QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
    const QList<QByteArray> lines = p.readAllStandardOutput().trimmed().split('\n');
    // The key is taken from the last line, so earlier output is ignored.
    m_pub = lines.isEmpty() ? QByteArray() : lines.last().trimmed();
    if (m_pub.isEmpty())
        error = u"sign-package printed no public key"_s;
    return !m_pub.isEmpty();
}

QString ReadAll(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
}

bool WriteStandInUpdater(const QString &dir)
{
    QFile f(dir + QStringLiteral("update.exe"));
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write("#!/bin/sh\necho started >> \"$(dirname \"$0\")/started.log\"\n");
    f.close();
    return f.setPermissions(f.permissions() | QFile::ExeOwner);
}
