#pragma once
// Reading the review counts from a shop's rating page.
#include "tbinfo.h"

#include <QString>

// The text between the first start and the next end after it, or empty.
QString TextBetween(const QString &text, const QString &start, const QString &end);
// The text without markup, trimmed, without "-", "<" and ">".
QString StripTags(const QString &text);
// Sets the twelve review counts of tb from the rows of the page's review area.
void ParseRatePage(const QString &text, TTbInfo &tb);
