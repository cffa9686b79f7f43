#pragma once
// How a keyword's records are narrowed and ordered: the result list, the export of what it
// shows and qarvelo-cli export share this one description, and it becomes SQL only here.
//
// Nothing the user types reaches a statement's text: the filter's values are bound, and the
// sort is a field position that picks one of the program's own order expressions.
#include <QList>
#include <QString>
#include <QVariantList>

class TDataManager;

struct TListQuery
{
    // Kept when it occurs in the shop name, seller nick, region or main products: a plain
    // substring, Latin letters matching either case. Empty: no text filter.
    QString text;
    bool tmallOnly = false;
    qint64 minSales = 0; // records with fewer sales are left out; 0 or less: no minimum

    // Only the shops of the keyword's current runs (TListRuns): shops gone from the market
    // are left out. A keyword without a complete run hides nothing.
    bool currentOnly = false;

    // Export position (1 to 28, as the export's fields are numbered) to order by; 0 orders
    // by storage (ascending: oldest first). Records that sort equal stay oldest first.
    int sortField = 0;
    // Orders by one of the list's change columns instead (sortField is then 0): sales now
    // minus before, or places climbed. Records without the change (new, gone, nothing to
    // compare with) come last either way.
    enum TChangeSort
    {
        NoChange,
        SalesChange,
        PlaceChange
    };
    TChangeSort changeSort = NoChange;
    bool sortDesc = false;

    bool Filtered() const { return !text.isEmpty() || tmallOnly || minSales > 0; }
    bool Sorted() const { return sortField > 0 || changeSort != NoChange; }
    bool operator==(const TListQuery &) const = default;

    // The list's own order when nothing is chosen: newest first.
    static TListQuery NewestFirst()
    {
        TListQuery q;
        q.sortDesc = true;
        return q;
    }
};

// The runs behind a keyword's list (TRunStore::ListRuns): which shops are current, and
// which two runs the change columns compare.
struct TListRuns
{
    // Run IDs whose shops are current: the comparison's newer run and every run after it
    // (a run under way, a run left out of the comparison). Empty: no complete run yet.
    QList<qint64> current;
    qint64 cur = 0;  // the run whose figures the change columns show
    qint64 base = 0; // the run they are compared with; 0: no change columns
};

// Positions that can be sorted by: every export position.
bool ValidSortField(int field);

// The query of keyword tid's records under q: the condition after WHERE with one value per
// "?" in params, and the text after ORDER BY. An invalid sort field orders by storage.
// currentOnly and the change sorts read the keyword's runs (TRunStore::ListRuns) first.
// Without a filter, the current shops are counted and sorted by a change from the
// observations of their runs: one read along their key instead of a look-up per record.
struct TListSql
{
    QString where;
    QVariantList params;
    QString orderBy;
    // Where the runs answer faster, without values: a statement counting the records that
    // where keeps (empty: count them), and one selecting their IDs in orderBy's order, to
    // which the caller adds LIMIT (empty: none).
    QString countSql;
    QString idsSql;
};
TListSql ListSql(TDataManager &db, qint32 tid, const TListQuery &q);
TListSql ListSql(qint32 tid, const TListQuery &q, const TListRuns &runs);
