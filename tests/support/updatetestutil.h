#pragma once
// Helpers of the update tests: service hosts played by the site simulator, signing keys.
#include "testsupport.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTemporaryDir>

// The base address of one simulated service host (see tools/sitesim/site_update.py).
QString HostBase(const SiteSim &sim, const QString &name, const QString &flags);
// A base address on a port where nothing listens: the host refuses at once.
QString ClosedPortBase();
// Lets the held probe answers of the named host go.
bool ReleaseHold(const SiteSim &sim, const QString &name);
// Requests the named host received whose path ends with the given text.
QList<QJsonObject> RequestsTo(const SiteSim &sim, const QString &name, const QString &pathEnd);

// The whole content of a file, as Latin-1 text; empty when it cannot be read.
QString ReadAll(const QString &file);
// Writes a stand-in "update.exe" into dir that appends a line to started.log beside it
// each time it is started.
bool WriteStandInUpdater(const QString &dir);

// A signing key made at run time with scripts/sign-package.
class TestSigningKey
{
public:
    bool make(); // false with the reason in error
    QString privateKey() const { return m_dir.filePath(QStringLiteral("private.pem")); }
    QByteArray publicKey() const { return m_pub; }
    QString error;

private:
    QTemporaryDir m_dir;
    QByteArray m_pub;
};
