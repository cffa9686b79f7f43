/*
 * Sorts a fetched document into result, verification, login or other by looking for fixed marks in
 * its address and source. The two public classifiers share one sequence of tests and differ only
 * in the mark that proves a good page, so the order of the tests decides when a document matches
 * several. The collector raises its wall on Verify and Login, and counts Other as a strange or
 * unread page.
 */
#include "pagekind.h"

#include "settings.h"

#include <QRegularExpression>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

// The verification service answers from its own path with its ticket in the query, and its
// page carries the slider's elements.
const QString kVerifyUrlMarks[] = {u"_____tmd_____"_s, u"/punish"_s, u"x5secdata"_s};
const QString kVerifySourceMarks[] = {u"_____tmd_____"_s, u"x5secdata"_s, u"nc_1_n1z"_s,
                                      u"nc_1_wrapper"_s,  u"nocaptcha"_s, u"baxia-dialog"_s};
const QString kListMark = u"\"shopItems\":"_s;
const QString kReviewAreaMark = u"J_show_list"_s;

// The array bound is part of the parameter's type: a fourth address mark will not compile until
// the 3 changes, and the longer source list needs its own loop.
bool HasAny(const QString &text, const QString (&marks)[3])
{
    for (const QString &m : marks) {
        if (text.contains(m, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool IsVerify(const QString &url, const QString &source)
{
    if (HasAny(url, kVerifyUrlMarks))
        return true;
    for (const QString &m : kVerifySourceMarks) {
        if (source.contains(m))
            return true;
    }
    return false;
}

bool IsLoginForm(const QString &source)
{
    if (source.contains(u"id=\"login-form\""_s) || source.contains(u"fm-login-id"_s))
        return true;
    // [^>]* keeps the match inside one tag; the quote is optional, so type=password and
    // type='password' both count.
    static const QRegularExpression password(uR"(<input\b[^>]*\btype\s*=\s*["']?password\b)"_s,
                                             QRegularExpression::CaseInsensitiveOption);
    return password.match(source).hasMatch();
}

bool OnLoginHost(const QString &url, const QString &loginHost)
{
    // Without this, an address that has no host would compare equal to the empty login host and
    // count as a login page.
    if (loginHost.isEmpty())
        return false;
    return QUrl(url).host().compare(loginHost, Qt::CaseInsensitive) == 0;
}

TPageKind Classify(const QString &url, const QString &source, const QString &loginHost,
                   const QString &goodMark)
{
    // The page's own content first: a shop title may hold any word.
    if (source.contains(goodMark))
        return TPageKind::Result;
    if (IsVerify(url, source))
        return TPageKind::Verify;
    if (OnLoginHost(url, loginHost) || IsLoginForm(source))
        return TPageKind::Login;
    return TPageKind::Other;
}

} // namespace

QString LoginHostForClassify(const QString &loginBase, const QString &searchBase)
{
    const QString login = QUrl(loginBase).host();
    // With one host for both, every unrecognised search page would sit on the login host and be
    // reported as Login instead of Other.
    if (login.compare(QUrl(searchBase).host(), Qt::CaseInsensitive) == 0)
        return {};
    return login;
}

QString SettingsLoginHost()
{
    return LoginHostForClassify(Settings::LoginBase(), Settings::SearchBase());
}

TPageKind ClassifyResultPage(const QString &finalUrl, const QString &source,
                             const QString &loginHost)
{
    return Classify(finalUrl, source, loginHost, kListMark);
}

TPageKind ClassifyRatePage(const QString &finalUrl, const QString &source, const QString &loginHost)
{
    return Classify(finalUrl, source, loginHost, kReviewAreaMark);
}

QString PageTitle(const QString &source)
{
    static const QRegularExpression title(u"<title[^>]*>(.*?)</title>"_s,
                                          QRegularExpression::CaseInsensitiveOption |
                                              QRegularExpression::DotMatchesEverythingOption);
    // The lazy group stops at the first closing tag and may span lines; simplified() also folds
    // inner whitespace, so "a\n  b" gives "a b".
    const QRegularExpressionMatch m = title.match(source);
    return m.hasMatch() ? m.captured(1).simplified() : QString();
}
