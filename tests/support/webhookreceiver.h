#pragma once
// A local receiver of webhook posts: a QTcpServer served by the test's own event loop, so
// a post that is answered at all was sent while that loop ran.
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

// Answers every request with the status and body it was given; silent: reads the request
// and never answers.
class Receiver : public QObject
{
public:
    struct Request
    {
        QString target; // path and query
        QByteArray body;
    };
    int status = 200;
    QByteArray answer = R"({"errcode":0,"errmsg":"ok"})";
    bool silent = false;
    QList<Request> requests;
    // Called with each request before it is answered.
    std::function<void()> onRequest;

    Receiver()
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, this, [this, s] { Read(s); });
            }
        });
    }
    QString url(const QString &pathAndQuery) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(pathAndQuery);
    }

private:
    void Read(QTcpSocket *s)
    {
        QByteArray &buf = m_buffers[s];
        buf += s->readAll();
        const qsizetype end = buf.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        qsizetype length = 0;
        for (const QByteArray &line : buf.left(end).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (buf.size() < end + 4 + length)
            return;
        const QByteArray first = buf.left(buf.indexOf("\r\n"));
        requests << Request{QString::fromUtf8(first.split(' ').value(1)), buf.mid(end + 4, length)};
        buf.clear();
        if (onRequest)
            onRequest();
        if (silent)
            return;
        s->write("HTTP/1.1 " + QByteArray::number(status) +
                 " X\r\nContent-Type: "
                 "application/json\r\nContent-Length: " +
                 QByteArray::number(answer.size()) + "\r\nConnection: close\r\n\r\n" + answer);
        s->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};
