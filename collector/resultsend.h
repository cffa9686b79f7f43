#pragma once
// When a keyword's results have ended, from the store's answers for the pages stored whole.
#include <QtGlobal>

// What the store answered for the shops of one result page stored whole.
struct TPageAnswers
{
    bool listed = false;    // the page held a shop list (a page without one changes nothing)
    int shops = 0;          // shops on it
    bool anyKnown = false;  // the keyword had one of them already
    bool anyNew = false;    // one of them was new to the keyword
    bool anyUnseen = false; // one was new to the run, or seen by it on this page or later
};

// The count across the pages of one collector run.
struct TResultsCount
{
    qint32 knownPages = 0; // pages with known shops since the last page with a new one
    qint32 emptyPages = 0; // pages in a row whose list was empty
    bool seenAll = false;  // a page brought nothing new to the run
};

// The count after one more page.
TResultsCount CountPage(TResultsCount count, const TPageAnswers &page);

// Known shops ended the results (two pages of them since the last new one), or two pages in a
// row listed no shop at all. A refresh ends after a page that brought no shop the run had not
// seen before this page (the site lists its last page again past the end) or an empty list.
bool ResultsEnded(const TResultsCount &count, bool refresh);
