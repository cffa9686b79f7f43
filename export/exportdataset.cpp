#include "exportdataset.h"

#include "datamanager.h"
#include "excelfile.h"
#include "keysunit.h"

#include <QMutexLocker>

using namespace Qt::StringLiterals;

QStringList ExportDataSet(qint32 tid, const QString &strword, const TFieldSelection &arrSel,
                          const TListQuery &shown)
{
    QStringList data{strword};
    std::unique_ptr<TSQLiteTable> t;
    {
        // Only the query runs under the lock; the rows are read from memory afterwards.
        QMutexLocker lock(&StoreLock);
        if (!objDataManager)
            return data;
        objDataManager->ReSet();
        const TListSql sql = ListSql(tid, shown);
        objDataManager->SqlCmd =
            u"select * from tbl_infos where "_s + sql.where + u" order by "_s + sql.orderBy;
        objDataManager->SqlParams = sql.params;
        t = objDataManager->GetTable();
    }
    if (!t || t->Eof())
        return data;

    struct Pos
    {
        TFieldKind kind;
        int col;
        int col2;
    };
    QList<Pos> selected;
    for (int i = 0; i < ExportFieldCount; ++i) {
        if (arrSel[i] != 1)
            continue;
        const TExportField &f = ExportFields[i];
        selected.push_back({f.Kind, t->FieldIndex(QLatin1String(f.Column)),
                            f.Column2 ? t->FieldIndex(QLatin1String(f.Column2)) : -1});
    }

    data.reserve(t->Count() + 1);
    for (; !t->Eof(); t->Next()) {
        QString line;
        for (qsizetype i = 0; i < selected.size(); ++i) {
            const Pos &p = selected.at(i);
            if (i > 0)
                line += u'\t';
            switch (p.kind) {
            case TFieldKind::Text:
            case TFieldKind::Integer:
                line += t->FieldAsString(p.col);
                break;
            case TFieldKind::YesNo:
                line += TKeysUnit::YesNoText(t->FieldAsInteger(p.col));
                break;
            case TFieldKind::Score:
                line += t->FieldAsString(p.col) + u'/' + t->FieldAsString(p.col2);
                break;
            }
        }
        data << line;
    }
    return data;
}

bool ExcelFile(const TExportHandle &prohandle, qint32 tid, const QString &strword,
               const QString &filename, const TFieldSelection &arrSel, const TListQuery &shown)
{
    QStringList data = ExportDataSet(tid, strword, arrSel, shown);
    if (data.size() < 2)
        return false;
    new TExcelFile(prohandle, filename, true, std::move(data)); // frees itself
    return true;
}
