#pragma once
// A private D-Bus for a test (dbus-daemon of the test's own, with a configuration that
// activates no service) and a stand-in for the desktop's notification service on it. The
// stand-in takes a call only with org.freedesktop.Notifications' exact signature: a call
// with a wrong type or number of arguments is answered with an error and not recorded.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <QVariantMap>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// dbus-daemon on a socket in a temporary folder, until destroyed. Plain POSIX, so that a
// test can start it before its QApplication (Qt reads the session bus address once).
class TPrivateBus
{
public:
    TPrivateBus() = default;
    TPrivateBus(const TPrivateBus &) = delete;
    TPrivateBus &operator=(const TPrivateBus &) = delete;
    ~TPrivateBus() { Stop(); }

    bool Start()
    {
        char dirName[] = "/tmp/qarvelo-bus-XXXXXX";
        if (!mkdtemp(dirName))
            return false;
        m_dir = dirName;
        const std::string config = m_dir + "/bus.conf";
        FILE *f = std::fopen(config.c_str(), "w");
        if (!f)
            return false;
        std::fprintf(f,
                     "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                     "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>unix:dir=%s</listen>"
                     "<auth>EXTERNAL</auth><policy context=\"default\">"
                     "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n",
                     m_dir.c_str());
        std::fclose(f);
        int out[2];
        if (pipe(out) != 0)
            return false;
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM); // a test killed by its time-out leaves no bus
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2); // its notes on fd limits are not the test's output
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            const std::string arg = "--config-file=" + config;
            execlp("dbus-daemon", "dbus-daemon", arg.c_str(), "--nofork", "--print-address",
                   static_cast<char *>(nullptr));
            _exit(127);
        }
        close(out[1]);
        char c = 0;
        while (read(out[0], &c, 1) == 1 && c != '\n')
            m_address += c;
        close(out[0]);
        return m_pid > 0 && !m_address.empty();
    }
    void Stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        if (!m_dir.empty()) {
            QDir(QString::fromStdString(m_dir)).removeRecursively();
            m_dir.clear();
        }
    }
    QByteArray Address() const { return QByteArray::fromStdString(m_address); }

private:
    pid_t m_pid = -1;
    std::string m_dir;
    std::string m_address;
};

struct TNotifyCall
{
    QString app;
    uint replaces = 0;
    QString icon, summary, body;
    QStringList actions;
    QVariantMap hints;
    int timeout = 0;
    uint id = 0; // what the service answered
};

// org.freedesktop.Notifications on a connection of its own to the bus at address.
class TFakeNotifications : public QDBusVirtualObject
{
public:
    explicit TFakeNotifications(const QString &address,
                                QStringList caps = {QStringLiteral("actions"),
                                                    QStringLiteral("body"),
                                                    QStringLiteral("body-markup")})
        : m_bus(QDBusConnection::connectToBus(address, QStringLiteral("fake-notifications"))),
          m_caps(std::move(caps))
    {
    }
    ~TFakeNotifications() override
    {
        Unregister();
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
    }
    bool Register()
    {
        return m_bus.registerVirtualObject(Path(), this) &&
               m_bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    void Unregister()
    {
        m_bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        m_bus.unregisterObject(Path());
    }
    void SetCaps(const QStringList &caps) { m_caps = caps; }

    // The service's signals, as a person's click or close sends them.
    void Invoke(uint id, const QString &action)
    {
        m_bus.send(Signal(QStringLiteral("ActionInvoked")) << id << action);
    }
    void CloseIt(uint id, uint reason = 2)
    {
        m_bus.send(Signal(QStringLiteral("NotificationClosed")) << id << reason);
    }

    QList<TNotifyCall> calls; // Notify calls taken
    QList<uint> closed;       // CloseNotification calls taken
    int refused = 0;          // calls answered with an error

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &m, const QDBusConnection &c) override
    {
        const QString member = m.member(), sig = m.signature();
        const QList<QVariant> a = m.arguments();
        if (m.interface() != QStringLiteral("org.freedesktop.Notifications"))
            return Refuse(m, c);
        if (member == QStringLiteral("GetCapabilities") && sig.isEmpty()) {
            c.send(m.createReply(QVariant(m_caps)));
        } else if (member == QStringLiteral("Notify") && sig == QStringLiteral("susssasa{sv}i")) {
            TNotifyCall n;
            n.app = a.at(0).toString();
            n.replaces = a.at(1).toUInt();
            n.icon = a.at(2).toString();
            n.summary = a.at(3).toString();
            n.body = a.at(4).toString();
            n.actions = a.at(5).toStringList();
            n.hints = qdbus_cast<QVariantMap>(a.at(6));
            n.timeout = a.at(7).toInt();
            n.id = n.replaces ? n.replaces : ++m_lastId;
            calls << n;
            c.send(m.createReply(QVariant::fromValue(n.id)));
        } else if (member == QStringLiteral("CloseNotification") && sig == QStringLiteral("u")) {
            closed << a.at(0).toUInt();
            c.send(m.createReply());
        } else if (member == QStringLiteral("GetServerInformation") && sig.isEmpty()) {
            c.send(m.createReply(QList<QVariant>{QStringLiteral("fake"), QStringLiteral("test"),
                                                 QStringLiteral("1"), QStringLiteral("1.2")}));
        } else {
            return Refuse(m, c);
        }
        return true;
    }

private:
    static QString Path() { return QStringLiteral("/org/freedesktop/Notifications"); }
    static QDBusMessage Signal(const QString &name)
    {
        return QDBusMessage::createSignal(Path(), QStringLiteral("org.freedesktop.Notifications"),
                                          name);
    }
    bool Refuse(const QDBusMessage &m, const QDBusConnection &c)
    {
        ++refused;
        c.send(m.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("no such call: ") +
                                                                 m.member() + u' ' +
                                                                 m.signature()));
        return true;
    }

    QDBusConnection m_bus;
    QStringList m_caps;
    uint m_lastId = 0;
};
