/*
 * Holds a local socket name made from user and data folder, so that a second start finds the
 * first. Claim first connects as a client: the greeting, "PATH ", a program path and a line break,
 * decides between HandedOver and OtherProgram, and without a connection it tries to listen under
 * the name itself. From then on OnNewConnection greets each caller and emits ShowRequested when
 * "SHOW" comes back. Answers uses only the greeting.
 */
#include "singleinstance.h"

#include "datapath.h"
#include "global.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 3000;
const QByteArray kPathTag = "PATH ";
const QByteArray kShow = "SHOW\n";

QString UserName()
{
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty())
        user = qEnvironmentVariable("USERNAME");
    if (user.isEmpty())
        user = QDir::home().dirName();
    // Keeps what suits a socket name: "a.b c" becomes "abc".
    QString safe;
    for (const QChar c : user)
        if (c.isLetterOrNumber() || c == u'_' || c == u'-')
            safe += c;
    return safe;
}

} // namespace

TSingleInstance::TSingleInstance(const QString &programPath, QObject *parent)
    : QObject(parent), m_programPath(programPath)
{
}

TSingleInstance::~TSingleInstance() = default;

QString TSingleInstance::InstanceName()
{
    // The cleaned path gives "/x/data/" and "/x/data" the same name. 16 of the hash's 40 hex
    // digits keep it short.
    const QByteArray folder =
        QCryptographicHash::hash(QDir::cleanPath(GetDataPath()).toUtf8(), QCryptographicHash::Sha1)
            .toHex()
            .left(16);
    return u"myOneTb-"_s + UserName() + u"-"_s + QString::fromLatin1(folder);
}

TSingleInstance::Result TSingleInstance::Claim()
{
    const QString name = InstanceName();
    // A few rounds: a start racing this one may take the name between our steps.
    for (int round = 0; round < 3; ++round) {
        QLocalSocket peer;
        peer.connectToServer(name);
        if (peer.waitForConnected(kWaitMs)) {
            QByteArray line;
            // The line may arrive in pieces; reading ends at the line break, at 8192 bytes or
            // after a silent wait.
            while (!line.endsWith('\n') && line.size() < 8192 && peer.waitForReadyRead(kWaitMs))
                line += peer.readAll();
            if (!line.startsWith(kPathTag) || !line.endsWith('\n'))
                return OtherProgram;
            // Cuts the tag and the line break: "PATH /opt/a\n" leaves "/opt/a".
            const QString path = QString::fromUtf8(line.mid(kPathTag.size()).chopped(1));
            if (path != m_programPath)
                return OtherProgram;
            peer.write(kShow);
            // No event loop is relied on here, so the request is pushed out before the socket
            // goes.
            peer.waitForBytesWritten(kWaitMs);
            peer.disconnectFromServer();
            return HandedOver;
        }
        // A socket left behind by a killed instance refuses connections: clear it away.
        if (peer.error() == QLocalSocket::ConnectionRefusedError)
            QLocalServer::removeServer(name);
        auto *server = new QLocalServer(this);
        // Has to be set before listen, which creates the socket with these rights.
        server->setSocketOptions(QLocalServer::UserAccessOption);
        if (server->listen(name)) {
            m_server = server;
            connect(server, &QLocalServer::newConnection, this, &TSingleInstance::OnNewConnection);
            return Running;
        }
        // Another start may have won the name; the next round connects to it.
        delete server;
    }
    // Neither reachable nor free: run rather than refuse to start at all.
    return Running;
}

bool TSingleInstance::Answers(int waitMs)
{
    QLocalSocket peer;
    peer.connectToServer(InstanceName());
    if (!peer.waitForConnected(waitMs))
        return false; // nobody, or a socket left behind by a killed instance
    QByteArray line;
    while (!line.endsWith('\n') && line.size() < 8192 && peer.waitForReadyRead(waitMs))
        line += peer.readAll();
    peer.disconnectFromServer();
    // Any program path counts here, unlike in Claim.
    return line.startsWith(kPathTag);
}

void TSingleInstance::OnNewConnection()
{
    // One signal can stand for several waiting connections.
    while (QLocalSocket *s = m_server->nextPendingConnection()) {
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QLocalSocket::readyRead, this, [this, s] {
            // Only the exact request counts; anything else is dropped with the connection.
            if (s->bytesAvailable() < kShow.size())
                return;
            // Fewer than five bytes are left in place until more arrive. A caller that only reads
            // the greeting never gets here.
            const QByteArray got = s->read(kShow.size());
            if (got == kShow)
                Q_EMIT ShowRequested();
            s->disconnectFromServer();
        });
        s->write(kPathTag + m_programPath.toUtf8() + '\n');
    }
}
