// The kind of page the site answered with decides whether a collector reads, waits or
// gives up. Any text in: one of the four kinds out, nothing thrown, the page's own content
// decides first (a page holding the list or the review area is read whatever else it
// holds), and a result classifier and a rating classifier agree on every wall.
#include "pagekind.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

void Check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_pagekind: %s\n", what);
        std::abort();
    }
}

bool Valid(TPageKind k)
{
    return k == TPageKind::Result || k == TPageKind::Verify || k == TPageKind::Login ||
           k == TPageKind::Other;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // First byte: the login host (separate, or the single-host setup). Then the final
    // address up to the first line break, then the source.
    const QString loginHost = (data[0] & 1) ? u"login.kit.localhost"_s : QString();
    const QString rest =
        QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const qsizetype nl = rest.indexOf(u'\n');
    const QString url = nl < 0 ? rest : rest.left(nl);
    const QString source = nl < 0 ? QString() : rest.mid(nl + 1);

    const TPageKind result = ClassifyResultPage(url, source, loginHost);
    const TPageKind rate = ClassifyRatePage(url, source, loginHost);
    Check(Valid(result) && Valid(rate), "a kind outside the four");
    Check(result == ClassifyResultPage(url, source, loginHost), "not a function of its input");

    // Neither page's content there: both see the same wall, or nothing.
    if (result != TPageKind::Result && rate != TPageKind::Result)
        Check(result == rate, "the result and rating classifiers disagree on a wall");

    // The content decides first: the shop list or the review area, wherever it appears.
    Check(ClassifyResultPage(url, source + u"\"shopItems\":[]"_s, loginHost) == TPageKind::Result,
          "a page holding the shop list is not a result page");
    Check(ClassifyRatePage(url, u"<div id=\"J_show_list\"></div>"_s + source, loginHost) ==
              TPageKind::Result,
          "a page holding the review area is not a rating page");

    // The title as shown in messages: one line, trimmed.
    const QString title = PageTitle(source);
    Check(title == title.simplified(), "the title is not simplified");
    return 0;
}
