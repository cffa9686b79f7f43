#pragma once
// The update thread: asks the update service for a newer program package and, once one is
// kept, for a newer updater; downloads, checks and keeps or unpacks them. Frees itself
// once its end has been handled.
#include "qarveloversion.h"
#include "updatehttp.h"
#include "updatesink.h"

#include <QJsonObject>
#include <QString>
#include <QTemporaryFile>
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
    static constexpr const char *kProgramVersion = QARVELO_VERSION_SHORT; // sent
    static constexpr const char *kRunningVersion = QARVELO_VERSION;       // a package must be newer
    static constexpr qsizetype kMinPackageSize = 8192; // this many bytes or fewer: no package
    // A package larger than this is never downloaded, whatever the reply announces.
    static constexpr qint64 kMaxPackageBytes = qint64(200) << 20;
    // Time-outs in seconds: to connect, and for a whole request (update request and
    // signature) or a whole package download.
    static constexpr int kConnectTimeoutSec = 10;
    static constexpr int kRequestTimeoutSec = 30;
    static constexpr int kDownloadTimeoutSec = 600;

    // What a reply offers: the package's address, CRC text, version and size.
    struct Offer
    {
        QString data, crc, version;
        qint64 size = 0;
    };

protected:
    void run() override; // the thread body

private:
    std::optional<QJsonObject> Ask(const QString &request);
    // The package into a temporary file outside the program folder, checked there: false
    // (and the file gone) unless it is the announced size, its CRC and its signature for
    // this program and version hold. A download of kMinPackageSize or fewer bytes is none.
    bool Fetch(const Offer &offer, const QString &program, QTemporaryFile &file);
    bool Verified(const QString &file, const Offer &offer, const QString &program);
};

// The request parameter: the request text enciphered under the update key.
QString UpdateRequestParam(const QString &request);

// Reads a reply's offer with strict types: "code" 1, "data", "crc" (may be missing),
// "version" and "size". False when nothing (readable) is offered.
bool ReadOffer(const QJsonObject &reply, TAutoUpdate::Offer &offer);
