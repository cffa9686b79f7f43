// Helper of tst_keysunit: stores shop records in a loop until it is killed, and prints each
// record's title once its store call has returned.
#include "datamanager.h"
#include "keysunit.h"

#include <QCoreApplication>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    try {
        TKeysUnit keys(std::make_shared<TDataManager>(u"Data.dll"_s));
        if (keys.AddKey(u"kill"_s, false) != 1)
            return 2;
        const qint32 tid = keys.GetKey(u"kill"_s)->ID;
        for (int i = 0;; ++i) {
            TTbInfo r;
            r.TID = tid;
            r.title = u"shop-%1"_s.arg(i);
            r.nick = u"nick of shop %1"_s.arg(i);
            keys.AddKeyItem(r);
            if (!r.badd)
                return 3;
            const QByteArray line = r.title.toUtf8() + '\n';
            std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
            std::fflush(stdout);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
