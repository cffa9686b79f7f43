#pragma once
// The update thread: asks the update service for a newer program package and, once one is
// kept, for a newer updater; downloads, checks and keeps or unpacks them. Frees itself
// once its end has been handled.
#include "qarveloversion.h"
#include "updatehttp.h"
#include "updatesink.h"

#include <QJsonObject>
#include <QString>
#include <QThread>

#include <memory>
#include <optional>

class TAutoUpdate : public QThread
{
    Q_OBJECT
public:
    // hostaddr: the service host, ending in "/"; PHandle: receiver of the progress reports
    // (may be null: the reports are then dropped).
    TAutoUpdate(const QString &hostaddr, TUpdateSink *PHandle);
    ~TAutoUpdate() override;

    std::unique_ptr<TUpdateHttp> objhttp;
    QString downurl;
    std::shared_ptr<TUpdateSinkGate> _PHandle;
    bool bupdate = false; // a program package was downloaded and accepted; read after the end

    static constexpr int kProgramKind = 3;
    static constexpr const char *kProgramVersion = QARVELO_VERSION_SHORT;
    static constexpr qsizetype kMinPackageSize = 8192; // this many bytes or fewer: no package

protected:
    void run() override; // the thread body

private:
    std::optional<QJsonObject> Ask(const QString &request);
    bool Download(const QString &url, QByteArray &buf);
    bool Accept(const QString &file, const QString &crcText, const QString &url);
};

// The request parameter: the request text enciphered under the update key.
QString UpdateRequestParam(const QString &request);
