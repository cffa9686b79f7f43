#pragma once
// How a keyword's records are narrowed and ordered: the result list, the export of what it
// shows and qarvelo-cli export share this one description, and it becomes SQL only here.
//
// Nothing the user types reaches a statement's text: the filter's values are bound, and the
// sort is a field position that picks one of the program's own order expressions.
#include <QString>
#include <QVariantList>

struct TListQuery
{
    // Kept when it occurs in the shop name, seller nick, region or main products: a plain
    // substring, Latin letters matching either case. Empty: no text filter.
    QString text;
    bool tmallOnly = false;
    qint64 minSales = 0; // records with fewer sales are left out; 0 or less: no minimum

    // Export position (1 to 28, as the export's fields are numbered) to order by; 0 orders
    // by storage (ascending: oldest first). Records that sort equal stay oldest first.
    int sortField = 0;
    bool sortDesc = false;

    bool Filtered() const { return !text.isEmpty() || tmallOnly || minSales > 0; }
    bool Sorted() const { return sortField > 0; }
    bool operator==(const TListQuery &) const = default;

    // The list's own order when nothing is chosen: newest first.
    static TListQuery NewestFirst()
    {
        TListQuery q;
        q.sortDesc = true;
        return q;
    }
};

// Positions that can be sorted by: every export position.
bool ValidSortField(int field);

// The query of keyword tid's records under q: the condition after WHERE with one value per
// "?" in params, and the text after ORDER BY. An invalid sort field orders by storage.
struct TListSql
{
    QString where;
    QVariantList params;
    QString orderBy;
};
TListSql ListSql(qint32 tid, const TListQuery &q);
