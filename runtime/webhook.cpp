#include "webhook.h"

#include "datapath.h"
#include "httpsession.h"
#include "systemtext.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QString FilePath()
{
    return GetDataPath() + QLatin1StringView(Webhook::FileName);
}

QJsonValue Json(const QVariant &v)
{
    if (!v.isValid())
        return QJsonValue::Null;
    if (v.typeId() == QMetaType::LongLong)
        return double(v.toLongLong());
    return v.toString();
}

QJsonObject AlertJson(const TAlert &a)
{
    return {{u"keyword"_s, a.keyword}, {u"shop"_s, a.shop},           {u"address"_s, a.address},
            {u"rule"_s, a.rule},       {u"before"_s, Json(a.before)}, {u"after"_s, Json(a.after)}};
}

// Writes bytes to path through a new file made owner-only (0600, whatever the umask) and
// renamed over it: a link, pipe or file of someone else's in its place is replaced, never
// written through; a folder there is an error.
bool WriteOwnerOnly(const QString &path, const QByteArray &bytes, QString *why)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temp =
        target + ".new-" + QByteArray::number(qint64(::getpid()));
    ::unlink(temp.constData()); // left by a killed process of the same number
    const int fd =
        ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = SystemErrorText(errno);
        return false;
    }
    bool ok = ::fchmod(fd, 0600) == 0;
    for (qsizetype at = 0; ok && at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + at, size_t(bytes.size() - at));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        at += n > 0 ? n : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    if (ok && ::rename(temp.constData(), target.constData()) == 0)
        return true;
    *why = SystemErrorText(ok ? errno : err);
    ::unlink(temp.constData());
    return false;
}

QByteArray Hmac(const QByteArray &key, const QByteArray &message)
{
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256).toBase64();
}

} // namespace

namespace Webhook {

QStringList Kinds()
{
    return {u"generic"_s, u"dingtalk"_s, u"wecom"_s, u"feishu"_s};
}

QString Check(const TWebhookSettings &s)
{
    if (!Kinds().contains(s.kind))
        return u"the kind must be one of generic, dingtalk, wecom, feishu"_s;
    const QUrl u(s.url, QUrl::StrictMode);
    if (!u.isValid() || (u.scheme() != u"http"_s && u.scheme() != u"https"_s) || u.host().isEmpty())
        return u"the webhook address must be an http or https address"_s;
    return QString();
}

std::optional<QByteArray> ReadRegularFile(const QString &path, qint64 maxBytes, QString *why)
{
    why->clear();
    const QByteArray name = QFile::encodeName(path);
    // Non-blocking and not through a link: a pipe put there must not hold the program.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT)
            return std::nullopt;
        *why = err == ELOOP ? u"%1 is a symbolic link, not a file; it was not read"_s.arg(path)
                            : u"%1 cannot be read (%2)"_s.arg(path, SystemErrorText(err));
        return std::nullopt;
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = u"%1 is %2, not a file; it was not read"_s.arg(path, FileKindText(st.st_mode));
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes;
    char buf[8192];
    while (bytes.size() < maxBytes) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *why = u"%1 cannot be read (%2)"_s.arg(path, SystemErrorText(errno));
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        bytes.append(buf, qsizetype(n));
    }
    ::close(fd);
    return bytes.left(maxBytes);
}

bool Present()
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(FilePath()).constData(), &st) == 0;
}

std::optional<TWebhookSettings> Load(QString *why)
{
    QString cause;
    const auto bytes = ReadRegularFile(FilePath(), 65536, &cause);
    if (why)
        *why = cause;
    if (!bytes)
        return std::nullopt;
    const QJsonObject o = QJsonDocument::fromJson(*bytes).object();
    TWebhookSettings s;
    s.kind = o.value(u"kind"_s).toString();
    s.url = o.value(u"url"_s).toString();
    s.secret = o.value(u"secret"_s).toString();
    if (const QString bad = Check(s); !bad.isEmpty()) {
        if (why)
            *why = u"%1 holds no usable webhook: %2"_s.arg(QLatin1StringView(FileName), bad);
        return std::nullopt;
    }
    return s;
}

bool Save(const TWebhookSettings &s, QString *why)
{
    if (const QString bad = Check(s); !bad.isEmpty()) {
        *why = bad;
        return false;
    }
    return WriteOwnerOnly(
        FilePath(),
        QJsonDocument(QJsonObject{{u"kind"_s, s.kind}, {u"url"_s, s.url}, {u"secret"_s, s.secret}})
            .toJson(),
        why);
}

bool Remove()
{
    return QFile::remove(FilePath()) || !QFile::exists(FilePath());
}

int TextLimit(const QString &kind)
{
    if (kind == u"wecom"_s)
        return 2048; // text.content: at most 2048 bytes
    if (kind == u"feishu"_s)
        return 18000; // the whole request at most 20 KB
    if (kind == u"dingtalk"_s)
        return 18000;
    return 60000;
}

QString RuleText(const TAlert &a)
{
    const QString b = a.before.toString(), n = a.after.toString();
    if (a.rule == u"top_entry"_s)
        return a.before.isValid() ? u"进入前列：第%1名（原第%2名）"_s.arg(n, b)
                                  : u"进入前列：第%1名（新出现）"_s.arg(n);
    if (a.rule == u"place"_s)
        return u"排名 %1 → %2"_s.arg(b, n);
    if (a.rule == u"sales"_s)
        return u"销量 %1 → %2"_s.arg(b, n);
    if (a.rule == u"goodrate"_s)
        return u"好评率 %1 → %2"_s.arg(b, n);
    if (a.rule == u"rank"_s)
        return u"店铺等级 %1 → %2"_s.arg(b, n);
    if (a.rule == u"gone"_s)
        return u"已从结果中消失"_s;
    if (a.rule == u"back"_s)
        return u"重新出现在结果中"_s;
    return a.rule;
}

QString AlertLine(const TAlert &a)
{
    return u"【%1】%2：%3"_s.arg(a.keyword, a.shop, RuleText(a));
}

QString OneLine(const QString &text)
{
    QString out = text.left(200);
    for (QChar &c : out)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = u' ';
    return out;
}

QString Inert(const QString &kind, const QString &text, int maxBytes)
{
    QString out = text;
    for (QChar &c : out)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = u' ';
    if (kind != u"generic"_s) {
        // A chat robot reads @ and <at …> as mentions, <a …> and [text](link) as links,
        // "scheme://" and "www." as addresses: their look-alikes are read as plain text.
        static const std::pair<QString, QString> swaps[] = {
            {u"@"_s, u"＠"_s}, {u"<"_s, u"＜"_s},  {u">"_s, u"＞"_s},  {u"["_s, u"［"_s},
            {u"]"_s, u"］"_s}, {u"://"_s, u"：//"_s}, {u"*"_s, u"＊"_s}, {u"`"_s, u"｀"_s},
        };
        for (const auto &[from, to] : swaps)
            out.replace(from, to);
        out.replace(u"www."_s, u"www．"_s, Qt::CaseInsensitive);
    }
    if (out.toUtf8().size() <= maxBytes)
        return out;
    // Cut between characters (a pair of surrogates stays whole), with room for the "…".
    const int room = maxBytes - 3;
    qsizetype bytes = 0, at = 0;
    while (at < out.size()) {
        const qsizetype len = out.at(at).isHighSurrogate() && at + 1 < out.size() ? 2 : 1;
        const qsizetype b = out.mid(at, len).toUtf8().size();
        if (bytes + b > room)
            break;
        bytes += b;
        at += len;
    }
    return out.left(at) + u"…"_s;
}

QString MessageText(const QString &kind, const QList<TAlert> &alerts, qsizetype *included)
{
    const int limit = TextLimit(kind);
    // Each site text of a line at most this long: a line always fits a message of its own.
    const int field = qMin(400, limit / 8);
    QString text = u"「Qarvelo提醒」"_s;
    qsizetype bytes = text.toUtf8().size();
    if (included)
        *included = 0;
    for (qsizetype i = 0; i < alerts.size(); ++i) {
        const TAlert &a = alerts.at(i);
        const QString line = u"\n【%1】%2：%3"_s.arg(Inert(kind, a.keyword, field),
                                                   Inert(kind, a.shop, field),
                                                   Inert(kind, RuleText(a), field));
        const QString rest = u"\n…另有%1条"_s.arg(alerts.size() - i);
        const qsizetype lineBytes = line.toUtf8().size();
        // Room for this line, and for the note on the ones after it.
        const qsizetype after = i + 1 < alerts.size() ? rest.toUtf8().size() : 0;
        if (bytes + lineBytes + after > limit) {
            text += rest;
            return text;
        }
        text += line;
        bytes += lineBytes;
        if (included)
            *included = i + 1;
    }
    return text;
}

TRequest BuildText(const TWebhookSettings &s, const QString &text, const QList<TAlert> &alerts,
                   const QDateTime &now)
{
    TRequest r;
    r.url = s.url;
    QJsonObject body;
    if (s.kind == u"dingtalk"_s || s.kind == u"wecom"_s) {
        body = {{u"msgtype"_s, u"text"_s}, {u"text"_s, QJsonObject{{u"content"_s, text}}}};
        r.codeNames = {u"errcode"_s};
        if (s.kind == u"dingtalk"_s && !s.secret.isEmpty()) {
            // 加签: HmacSHA256 keyed with the secret over "timestamp\nsecret", in milliseconds.
            const QByteArray ts = QByteArray::number(now.toMSecsSinceEpoch());
            const QByteArray sign = Hmac(s.secret.toUtf8(), ts + '\n' + s.secret.toUtf8());
            QUrl u(s.url);
            QString q = u.query(QUrl::FullyEncoded);
            q += (q.isEmpty() ? u""_s : u"&"_s) + u"timestamp="_s + QString::fromLatin1(ts) +
                 u"&sign="_s + QString::fromLatin1(sign.toPercentEncoding());
            u.setQuery(q, QUrl::StrictMode);
            r.url = u.toString(QUrl::FullyEncoded);
        }
    } else if (s.kind == u"feishu"_s) {
        body = {{u"msg_type"_s, u"text"_s}, {u"content"_s, QJsonObject{{u"text"_s, text}}}};
        r.codeNames = {u"code"_s, u"StatusCode"_s};
        if (!s.secret.isEmpty()) {
            // "timestamp\nsecret" is the key, the message empty; seconds.
            const QByteArray ts = QByteArray::number(now.toSecsSinceEpoch());
            body.insert(u"timestamp"_s, QString::fromLatin1(ts));
            body.insert(u"sign"_s,
                        QString::fromLatin1(Hmac(ts + '\n' + s.secret.toUtf8(), QByteArray())));
        }
    } else {
        QJsonArray list;
        for (const TAlert &a : alerts)
            list << AlertJson(a);
        body = {{u"title"_s, u"Qarvelo提醒"_s}, {u"text"_s, text}, {u"alerts"_s, list}};
    }
    r.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return r;
}

TRequest Build(const TWebhookSettings &s, const QList<TAlert> &alerts, const QDateTime &now)
{
    qsizetype included = 0;
    const QString text = MessageText(s.kind, alerts, &included);
    TRequest r = BuildText(s, text, alerts.mid(0, included), now);
    r.included = included;
    return r;
}

int TimeoutMs()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("QARVELO_WEBHOOK_TIMEOUT_MS", &ok);
    return ok && ms > 0 ? ms : 10000;
}

bool Post(const TRequest &r, QString *why)
{
    THttpRequest request;
    request.url = QUrl(r.url);
    request.post = r.body;
    request.headers = {"Content-Type: application/json; charset=utf-8"};
    request.connectTimeoutMs = TimeoutMs();
    request.totalTimeoutMs = TimeoutMs();
    request.okFrom = request.okTo = 200;
    // Only the answer's code is read: a longer answer is cut, not a failed delivery.
    request.maxBytes = 65536;
    request.cutAtMax = true;
    request.secretUrl = true;
    QByteArray answer;
    try {
        THttpSession session;
        answer = session.Perform(request).body;
    } catch (const THttpError &e) {
        *why = e.Kind() == THttpError::TKind::Status
                   ? u"the receiver answered HTTP %1"_s.arg(e.Status())
                   : QString::fromUtf8(e.what());
        return false;
    }
    const QJsonObject o = QJsonDocument::fromJson(answer).object();
    if (!r.codeNames.isEmpty() &&
        std::none_of(r.codeNames.cbegin(), r.codeNames.cend(),
                     [&](const QString &name) { return o.value(name).isDouble(); })) {
        *why = u"the receiver's answer has no %1"_s.arg(r.codeNames.join(u" or "_s));
        return false;
    }
    // Every code the answer has must say success: Feishu's errcode 0 beside code 19021 is
    // a refusal.
    for (const QString &name : {u"errcode"_s, u"code"_s, u"StatusCode"_s}) {
        if (!o.contains(name) || o.value(name).toDouble(-1) == 0)
            continue;
        QString text;
        for (const QString &m : {u"errmsg"_s, u"msg"_s, u"StatusMessage"_s})
            if (text.isEmpty())
                text = o.value(m).toString();
        *why = OneLine(u"the receiver answered %1 %2: %3"_s.arg(
            name, QString::number(o.value(name).toDouble(-1)), text));
        return false;
    }
    return true;
}

} // namespace Webhook
