#include "settings.h"

#include <QtGlobal>

namespace {

QString Env(const char *name, const QString &fallback)
{
    const QString v = qEnvironmentVariable(name);
    return v.isEmpty() ? fallback : v;
}

QString Origin(const char *name, const QString &fallback)
{
    QString v = Env(name, fallback);
    while (v.endsWith(QLatin1Char('/')))
        v.chop(1);
    return v;
}

} // namespace

namespace Settings {

QString SearchBase() { return Origin("QARVELO_SEARCH_BASE", QStringLiteral("https://s.taobao.com")); }
QString LoginBase() { return Origin("QARVELO_LOGIN_BASE", QStringLiteral("https://login.taobao.com")); }
QString HomeBase() { return Origin("QARVELO_HOME_BASE", QStringLiteral("https://www.taobao.com")); }

QString RateHosts() { return qEnvironmentVariable("QARVELO_RATE_HOSTS").trimmed(); }

QStringList UpdateHosts()
{
    // The publisher has not named its service hosts yet: no default, so no probe runs.
    QStringList hosts;
    const QStringList parts = qEnvironmentVariable("QARVELO_UPDATE_HOSTS").split(QLatin1Char(';'));
    for (QString h : parts) {
        h = h.trimmed();
        if (h.isEmpty())
            continue;
        if (!h.endsWith(QLatin1Char('/')))
            h += QLatin1Char('/');
        hosts << h;
        if (hosts.size() == 3)
            break;
    }
    return hosts;
}

QByteArray UpdateKey()
{
    const QByteArray v = qgetenv("QARVELO_UPDATE_KEY");
    return v.isEmpty() ? QByteArrayLiteral("Qv7x#2Lp") : v;
}

QByteArray ReleasePubKey() { return QByteArrayLiteral(QARVELO_RELEASE_PUBKEY); }

QByteArray UpdatePubKey()
{
    // Whoever sets the user's environment already runs code as that user: the override
    // opens nothing new, and the tests sign with keys of their own.
    const QByteArray v = qgetenv("QARVELO_UPDATE_PUBKEY").trimmed();
    return v.isEmpty() ? ReleasePubKey() : v;
}

QString AppDirOverride() { return qEnvironmentVariable("QARVELO_APP_DIR"); }

int PacePercent()
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue("QARVELO_PACE_PERCENT", &ok);
    if (!ok)
        return 100;
    return qBound(0, v, 1000);
}

int PaceMs(int specifiedMs) { return int(qint64(specifiedMs) * PacePercent() / 100); }

} // namespace Settings
