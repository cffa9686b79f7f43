#pragma once
// The 28 export positions: the record's fields (shoprecord.h) in their order, each with the
// title it gets (also its check box's caption in the export dialog), the record column(s)
// it reads and how the value is written.
#include "recordtext.h"

using TExportField = TRecordField;

inline constexpr int ExportFieldCount = RecordFieldCount;
inline constexpr const std::array<TRecordField, RecordFieldCount> &ExportFields = RecordFields;
