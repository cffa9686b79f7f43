#pragma once
// Substring search in the database's GB18030 text, as an SQL function, so that the list's
// text filter runs inside the query.
//
// A plain byte search would be wrong here: GB18030 trail bytes include the ASCII range, so
// "A" would be found inside many Chinese characters. The search walks the text character by
// character and compares whole characters; Latin letters A-Z match either case.
#include <sqlite3.h>

#include <cstddef>

// True when needle occurs in hay; both are GB18030 bytes. An empty needle is in every text.
bool Gb18030Contains(const unsigned char *hay, std::size_t hayLen, const unsigned char *needle,
                     std::size_t needleLen);

// Registers qv_contains(needle, text, ...) on db: 1 when needle occurs in any of the texts
// (NULL texts are skipped), else 0. Returns SQLite's result code.
int RegisterTextMatch(sqlite3 *db);
