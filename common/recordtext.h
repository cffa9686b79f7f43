#pragma once
// How a record's stored values read, beside FieldText (shoprecord.h), the one way a field
// becomes text for the result list, the export and the changes export alike.
#include "shoprecord.h"

#include <array>

// A field selection, as the export dialog makes it: byte n-1 is 1 when position n is chosen.
using TFieldSelection = std::array<quint8, RecordFieldCount>;

// The one yes/no rule: a flag column is yes when it holds 1; anything else it may hold (an
// older program's 2, a text) is no, in the list, the export and the changes alike.
constexpr bool StoredYes(qint64 stored)
{
    return stored == 1;
}
QString YesNoText(bool yes); // "是" or "否"
