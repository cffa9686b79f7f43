#include "webhook.h"

#include "datapath.h"
#include "httpsession.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QSaveFile>
#include <QUrl>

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

std::optional<TWebhookSettings> Load()
{
    QFile f(FilePath());
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject o = QJsonDocument::fromJson(f.read(65536)).object();
    TWebhookSettings s;
    s.kind = o.value(u"kind"_s).toString();
    s.url = o.value(u"url"_s).toString();
    s.secret = o.value(u"secret"_s).toString();
    if (!Check(s).isEmpty())
        return std::nullopt;
    return s;
}

bool Save(const TWebhookSettings &s, QString *why)
{
    if (const QString bad = Check(s); !bad.isEmpty()) {
        *why = bad;
        return false;
    }
    // The temporary file is made owner-only before a byte of the token is written to it.
    QSaveFile f(FilePath());
    if (!f.open(QIODevice::WriteOnly) ||
        !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        *why = f.errorString();
        f.cancelWriting();
        return false;
    }
    f.write(
        QJsonDocument(QJsonObject{{u"kind"_s, s.kind}, {u"url"_s, s.url}, {u"secret"_s, s.secret}})
            .toJson());
    if (!f.commit()) {
        *why = f.errorString();
        return false;
    }
    return true;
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

QString MessageText(const QString &kind, const QList<TAlert> &alerts)
{
    const int limit = TextLimit(kind);
    QString text = u"「Qarvelo提醒」"_s;
    qsizetype bytes = text.toUtf8().size();
    for (qsizetype i = 0; i < alerts.size(); ++i) {
        const QString line = u"\n"_s + AlertLine(alerts.at(i));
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
        r.codeName = u"errcode"_s;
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
        r.codeName = u"code"_s;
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
    return BuildText(s, MessageText(s.kind, alerts), alerts, now);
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
    if (!r.codeName.isEmpty() && !o.value(r.codeName).isDouble()) {
        *why = u"the receiver's answer has no %1"_s.arg(r.codeName);
        return false;
    }
    for (const QString &name : {u"errcode"_s, u"code"_s}) {
        if (!o.contains(name))
            continue;
        if (o.value(name).toDouble(-1) != 0) {
            *why = u"the receiver answered %1 %2: %3"_s.arg(
                name, QString::number(o.value(name).toDouble(-1)),
                o.value(u"errmsg"_s).toString(o.value(u"msg"_s).toString()).left(200));
            return false;
        }
        return true;
    }
    return true;
}

} // namespace Webhook
