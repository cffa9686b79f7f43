#pragma once
// Keywords' schedules, in a table of their own (tbl_schedules) so that tbl_keys, tbl_infos
// and the run tables keep their columns and a build without schedules still opens the file.
// Every function takes the database it works on; errors throw TSQLiteError.
#include "schedulerule.h"

#include <QDateTime>
#include <QList>
#include <QString>

class TDataManager;

// One scheduled keyword as stored.
struct TScheduledKey
{
    qint32 TID = 0;
    QString KeyName;
    TScheduleRule Rule;
    QDateTime SetAt;     // when the schedule was set
    QDateTime LastStart; // the start of its last run, scheduled or not (invalid: never ran)
};

namespace TScheduleStore {

// Sets (or replaces) the keyword's schedule, set at setAt.
void Set(TDataManager &dm, qint32 tid, const TScheduleRule &rule, const QDateTime &setAt);
// Removes the keyword's schedule; false when it had none.
bool Remove(TDataManager &dm, qint32 tid);
// Notes that a scheduled run of the keyword starts at start, by the scheduler's clock.
void Started(TDataManager &dm, qint32 tid, const QDateTime &start);
// Every scheduled keyword, by keyword ID; the later of the last run's start and the last
// scheduled start as LastStart. Rules that do not read back are left out. Empty for a
// file without the table.
QList<TScheduledKey> All(TDataManager &dm);
// The keyword's schedule; TID 0 when it has none.
TScheduledKey Of(TDataManager &dm, qint32 tid);

} // namespace TScheduleStore
