#pragma once
// What the site answered with: a result or rating page, or one of its walls (its slider
// verification, its login), or something else. The site's marks of each live here and
// nowhere else. Pure functions of text: no event loop, no display, never throwing.
#include <QString>

enum class TPageKind
{
    Result, // a result page (its shop list is there) or, for a rating read, the review area
    Verify, // the site's verification (slider/captcha) page
    Login,  // the login host or a login form
    Other,  // anything else: an error page, a changed layout
};

// The login host to compare final addresses with: the host of the login base, or empty when
// it is also the search host (a single-host setup), where only the login form tells.
QString LoginHostForClassify(const QString &loginBase, const QString &searchBase);
// The same, from the site settings.
QString SettingsLoginHost();

// A document the hidden browser ended on after loading a result page.
TPageKind ClassifyResultPage(const QString &finalUrl, const QString &source,
                             const QString &loginHost);
// The response a rating request ended on after redirects.
TPageKind ClassifyRatePage(const QString &finalUrl, const QString &source,
                           const QString &loginHost);

// The document's title, trimmed, or empty.
QString PageTitle(const QString &source);
