/*
 * Runs one update round on its own thread. run() asks for a newer program package, fetches it and
 * keeps it as update.zip, and only then asks for a newer updater, which it unpacks into the
 * program folder. Both go through Ask, ReadOffer, a version comparison and Fetch, which downloads
 * to a temporary file and calls Verified before the bytes are used. A step that fails ends the
 * thread early. The requests share objhttp, so its time-outs are set anew before each one.
 */
#include "autoupdate.h"

#include "crc32.h"
#include "datapath.h"
#include "des.h"
#include "global.h"
#include "pkgsign.h"
#include "settings.h"
#include "upzip.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace {

// The begin report of a download has its end report on every way out.
class TProgressReports
{
public:
    explicit TProgressReports(const std::shared_ptr<TUpdateSinkGate> &gate) : m_gate(gate)
    {
        // The callbacks capture this, so the object has to stay where it was built and outlive the
        // download that uses progress().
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

// Copies the checked package into place: written beside the target and renamed over it.
bool PlaceFile(QFile &from, const QString &target)
{
    QSaveFile out(target);
    // The file may stand at its end after the download, hence the seek. On an early return the
    // uncommitted QSaveFile discards what was written, and the target is not touched.
    if (!from.seek(0) || !out.open(QIODevice::WriteOnly))
        return false;
    char buf[65536];
    for (;;) {
        const qint64 n = from.read(buf, sizeof buf);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (out.write(buf, n) != n)
            return false;
    }
    return out.commit();
}

// Said in the log (when it is on); the thread ends without a message either way.
void Refuse(const QString &what, const QString &why)
{
    try {
        WriteLog(u"update: %1 refused: %2"_s.arg(what, why));
    } catch (const std::exception &) {
        // An unwritable log must not end the program from this thread.
    }
}

} // namespace

// The result is hex digits only, so it can go into the query without escaping. Throws EDesError
// when the request ends in NUL.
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

// offer is written only after every check has passed, so a false result leaves it as it was. A
// reply with another code is silently no offer; a missing version or size is logged.
bool ReadOffer(const QJsonObject &reply, TAutoUpdate::Offer &offer)
{
    const QJsonValue code = reply.value("code"_L1);
    if (!code.isDouble() || code.toDouble() != 1)
        return false;
    const QJsonValue d = reply.value("data"_L1);
    const QJsonValue c = reply.value("crc"_L1);
    const QJsonValue v = reply.value("version"_L1);
    const QJsonValue n = reply.value("size"_L1);
    // A missing "crc" is allowed and becomes an empty string, for which Verified skips the CRC; a
    // JSON null or a number is refused.
    if (!d.isString() || !(c.isUndefined() || c.isString()))
        return false;
    if (!v.isString() || !IsVersionText(v.toString())) {
        Refuse(u"offer"_s, u"the reply names no version"_s);
        return false;
    }
    // A whole number of bytes that a double holds exactly.
    const double size = n.toDouble(-1);
    // The upper bound is 2^53. The range is tested before the cast, since converting a double
    // outside qint64's range is undefined. 8193.5 passes the range but casts to 8193 and so fails.
    if (!n.isDouble() || size < 0 || size > 9007199254740992.0 || size != qint64(size)) {
        Refuse(u"offer"_s, u"the reply names no size"_s);
        return false;
    }
    offer.data = d.toString();
    offer.crc = c.toString();
    offer.version = v.toString();
    offer.size = qint64(size);
    return true;
}

// nullopt stands for a failed request, a reply that cannot be deciphered and one that is no JSON
// object; the caller cannot tell them apart.
std::optional<QJsonObject> TAutoUpdate::Ask(const QString &request)
{
    try {
        QByteArray body;
        objhttp->SetTimeouts(kConnectTimeoutSec * 1000, kRequestTimeoutSec * 1000);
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

bool TAutoUpdate::Fetch(const Offer &offer, const QString &program, QTemporaryFile &file)
{
    const QString what = u"%1 package %2"_s.arg(program, offer.version);
    if (offer.size > kMaxPackageBytes) {
        Refuse(what, u"%1 bytes announced, more than %2"_s.arg(offer.size).arg(kMaxPackageBytes));
        return false;
    }
    // Outside the program folder: nothing unchecked ever lies beside the programs.
    file.setFileTemplate(QDir::tempPath() + u"/qarvelo-update-XXXXXX.zip"_s);
    if (!file.open()) {
        Refuse(what, u"cannot write a temporary file: "_s + file.errorString());
        return false;
    }
    qint64 received = 0;
    bool ok = false;
    {
        // Lives only in this inner block, so the end report is sent before the checks start, after
        // a failed download too.
        TProgressReports reports(_PHandle);
        objhttp->SetTimeouts(kConnectTimeoutSec * 1000, kDownloadTimeoutSec * 1000);
        // One byte more than announced is allowed in, so that a longer answer shows as one.
        ok = objhttp->GetToFile(offer.data, file, qMin(offer.size, kMaxPackageBytes) + 1,
                                reports.progress(), &received);
    }
    // Flushed because the checks open the file again by name and would miss bytes still buffered.
    if (!ok || !file.flush()) {
        Refuse(what, u"download failed or ran past the %1 bytes announced"_s.arg(offer.size));
        file.remove();
        return false;
    }
    if (received <= kMinPackageSize) { // no package
        file.remove();
        return false;
    }
    if (received != offer.size) {
        Refuse(what, u"%1 bytes received, %2 announced"_s.arg(received).arg(offer.size));
        file.remove();
        return false;
    }
    if (!Verified(file.fileName(), offer, program)) {
        file.remove();
        return false;
    }
    return true;
}

bool TAutoUpdate::Verified(const QString &file, const Offer &offer, const QString &program)
{
    const QString what = u"%1 package %2"_s.arg(program, offer.version);
    // The CRC is decimal text: 0xCBF43926 has to arrive as "3421780262". A number above 4294967295
    // fails in toUInt. An absent CRC only skips this step; the signature below is required in
    // either case.
    if (!offer.crc.isEmpty()) {
        bool ok = false;
        const uint crc = offer.crc.toUInt(&ok, 10);
        if (!ok || FileCrc32(file) != crc) {
            Refuse(what, u"wrong CRC"_s);
            return false;
        }
    }
    const QByteArray sha = FileSha256Hex(file);
    QByteArray sig;
    objhttp->SetTimeouts(kConnectTimeoutSec * 1000, kRequestTimeoutSec * 1000);
    if (sha.isEmpty() || !objhttp->Get(offer.data + u".sig"_s, sig, nullptr, 4096)) {
        Refuse(what, u"no signature"_s);
        return false;
    }
    // The signed statement names program, version, size and hash, so a signature made for one
    // program or version does not hold for another.
    if (!VerifyPackageSignature(PackageStatement(program, offer.version, offer.size, sha), sig,
                                Settings::UpdatePubKey())) {
        Refuse(what, Settings::UpdatePubKey().isEmpty()
                         ? u"no public key: this build has none built in"_s
                         : u"the signature does not hold for this program, version and file"_s);
        return false;
    }
    return true;
}

void TAutoUpdate::run()
{
    const QString dir = GetDataPath();
    const QString updaterVersion = GetFileVer(dir + u"update.exe"_s);

    const auto program = Ask(u"%1|%2"_s.arg(kProgramKind).arg(QLatin1StringView(kProgramVersion)));
    if (!program)
        return;
    Offer offer;
    if (!ReadOffer(*program, offer))
        return;
    const QString running = QString::fromLatin1(kRunningVersion);
    // Never back, never the same again: a genuine old package replayed changes nothing.
    if (CompareVersions(offer.version, running) <= 0) {
        Refuse(u"program package %1"_s.arg(offer.version),
               u"not newer than the running version %1"_s.arg(running));
        return;
    }
    {
        QTemporaryFile pkg;
        if (!Fetch(offer, u"qarvelo"_s, pkg))
            return;
        const QString zip = dir + u"update.zip"_s;
        // Removed first, so that a failed copy leaves no older package in its place.
        QFile::remove(zip);
        if (!PlaceFile(pkg, zip)) {
            QFile::remove(zip);
            Refuse(u"program package %1"_s.arg(offer.version), u"cannot write "_s + zip);
            return;
        }
        // Set only once update.zip is complete; a failure with the updater below does not take it
        // back.
        bupdate = true;
    }

    const auto updater = Ask(u"4|%1"_s.arg(updaterVersion));
    // On success ReadOffer overwrites all four fields, so nothing of the program's offer, such as
    // its CRC, carries over.
    if (!updater || !ReadOffer(*updater, offer))
        return;
    if (CompareVersions(offer.version, updaterVersion) <= 0) {
        Refuse(u"updater package %1"_s.arg(offer.version),
               u"not newer than the updater's version %1"_s.arg(updaterVersion));
        return;
    }
    QTemporaryFile up;
    if (!Fetch(offer, u"updater"_s, up))
        return;
    QString why;
    if (!UnpackZip(up.fileName(), dir, &why)) // a refused archive writes nothing
        Refuse(u"updater package %1"_s.arg(offer.version), why);
}
