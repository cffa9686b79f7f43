#include "autoupdate.h"

#include "crc32.h"
#include "datapath.h"
#include "des.h"
#include "global.h"
#include "pkgsign.h"
#include "settings.h"
#include "upzip.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonValue>

using namespace Qt::StringLiterals;

namespace {

// The begin report of a download has its end report on every way out.
class TProgressReports
{
public:
    explicit TProgressReports(const std::shared_ptr<TUpdateSinkGate> &gate) : m_gate(gate)
    {
        m_progress.Begin = [this](qint64 total) {
            m_begun = true;
            SendUpdateEvent(m_gate, UPDATE_BEGIN, total & 0xFFFFFFFF);
        };
        m_progress.Received = [this](qint64 received) {
            SendUpdateEvent(m_gate, UPDATE_PROGRESS, received & 0xFFFFFFFF);
        };
    }
    ~TProgressReports()
    {
        if (m_begun)
            SendUpdateEvent(m_gate, UPDATE_END, 0);
    }
    const TUpdateHttp::Progress *progress() const { return &m_progress; }

private:
    std::shared_ptr<TUpdateSinkGate> m_gate;
    TUpdateHttp::Progress m_progress;
    bool m_begun = false;
};

bool SaveBytes(const QString &file, const QByteArray &data)
{
    QFile f(file);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

} // namespace

QString UpdateRequestParam(const QString &request)
{
    return DesEncryptHex(request, QString::fromLatin1(Settings::UpdateKey()));
}

TAutoUpdate::TAutoUpdate(const QString &hostaddr, TUpdateSink *PHandle)
    : objhttp(std::make_unique<TUpdateHttp>()), downurl(hostaddr),
      _PHandle(PHandle ? PHandle->Gate() : nullptr)
{
}

TAutoUpdate::~TAutoUpdate() = default;

std::optional<QJsonObject> TAutoUpdate::Ask(const QString &request)
{
    try {
        QByteArray body;
        if (!objhttp->Get(downurl + u"api/SoftApi/UpDate?Rp="_s + UpdateRequestParam(request),
                          body))
            return std::nullopt;
        const QString plain =
            DesDecryptHex(QString::fromLatin1(body), QString::fromLatin1(Settings::UpdateKey()));
        // One character per byte: the bytes of the JSON text.
        const QJsonDocument doc = QJsonDocument::fromJson(plain.toLatin1());
        if (!doc.isObject())
            return std::nullopt;
        return doc.object();
    } catch (const EDesError &) {
        return std::nullopt;
    }
}

bool TAutoUpdate::Download(const QString &url, QByteArray &buf)
{
    buf.clear();
    TProgressReports reports(_PHandle);
    return objhttp->Get(url, buf, reports.progress());
}

bool TAutoUpdate::Accept(const QString &file, const QString &crcText, const QString &url)
{
    if (!crcText.isEmpty()) {
        bool ok = false;
        const uint crc = crcText.toUInt(&ok, 10);
        if (!ok || FileCrc32(file) != crc)
            return false;
    }
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = f.readAll();
    QByteArray sig;
    if (!objhttp->Get(url + u".sig"_s, sig))
        return false;
    return VerifyPackageSignature(data, sig, Settings::UpdatePubKey());
}

void TAutoUpdate::run()
{
    const QString dir = GetDataPath();
    const QString updaterVersion = GetFileVer(dir + u"update.exe"_s);

    // Reads "code", "data" and "crc" with strict types; false ends the thread.
    auto offered = [](const QJsonObject &reply, QString &data, QString &crc) {
        const QJsonValue code = reply.value("code"_L1);
        if (!code.isDouble() || code.toDouble() != 1)
            return false;
        const QJsonValue d = reply.value("data"_L1);
        const QJsonValue c = reply.value("crc"_L1);
        if (!d.isString() || !(c.isUndefined() || c.isString()))
            return false;
        data = d.toString();
        crc = c.toString();
        return true;
    };

    const auto program = Ask(u"%1|%2"_s.arg(kProgramKind).arg(QLatin1StringView(kProgramVersion)));
    if (!program)
        return;
    QString data, crc;
    if (!offered(*program, data, crc))
        return;
    QByteArray buf;
    if (!Download(data, buf))
        return;
    if (buf.size() > kMinPackageSize) {
        const QString zip = dir + u"update.zip"_s;
        QFile::remove(zip);
        if (!SaveBytes(zip, buf) || !Accept(zip, crc, data)) {
            // Nothing unverified stays beside the updater.
            QFile::remove(zip);
            return;
        }
        bupdate = true;
    }
    if (!bupdate)
        return;

    const auto updater = Ask(u"4|%1"_s.arg(updaterVersion));
    if (!updater || !offered(*updater, data, crc))
        return;
    buf.clear();
    if (!Download(data, buf) || buf.size() <= kMinPackageSize)
        return;
    const QString up = dir + u"up.zip"_s;
    QFile::remove(up);
    if (!SaveBytes(up, buf) || !Accept(up, crc, data)) {
        QFile::remove(up);
        return;
    }
    UnpackZip(up, dir); // a refused archive writes nothing
    QFile::remove(up);
}
