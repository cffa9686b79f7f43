#include "resultsend.h"

TResultsCount CountPage(TResultsCount count, const TPageAnswers &page)
{
    if (!page.listed)
        return count;
    // Without this a keyword with no result at all would be asked for forever.
    count.emptyPages = page.shops == 0 ? count.emptyPages + 1 : 0;
    // A new shop starts the count again; a known one on the same page counts the page.
    count.knownPages = (page.anyNew ? 0 : count.knownPages) + (page.anyKnown ? 1 : 0);
    if (!page.anyUnseen)
        count.seenAll = true;
    return count;
}

bool ResultsEnded(const TResultsCount &count, bool refresh)
{
    return refresh ? count.seenAll : count.knownPages >= 2 || count.emptyPages >= 2;
}
