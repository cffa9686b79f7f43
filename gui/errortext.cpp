/*
 * Turns an exception into display text, chosen by its runtime type.
 */
#include "errortext.h"

#include "datamanager.h"
#include "datastore.h"

using namespace Qt::StringLiterals;

QString ErrorText(const std::exception &e)
{
    // An error that carries no file name is shown with the data store's.
    if (const auto *s = dynamic_cast<const TSQLiteError *>(&e))
        return u"数据库文件 %1：%2"_s.arg(s->file().isEmpty() ? TDataStore::FileName() : s->file(),
                                          s->message());
    return QString::fromLocal8Bit(e.what());
}
