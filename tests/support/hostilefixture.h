#pragma once
// A database whose shops carry a hostile value (markup, control characters, ...) in every
// text field, as a site serving such values would leave it: for the tests that check the
// window draws it as text and the terminal gets it escaped.
#include "datamanager.h"
#include "keysunit.h"
#include "runstore.h"
#include "shoprecord.h"
#include "testdb.h"

#include <QString>

// Stores keyword key (in the program folder QARVELO_APP_DIR names) with two complete runs:
// shop A, every text field value, seen by both runs with other sales, place and rank; shop B,
// titled value + "·B", seen by the first only (gone by the second). Returns the keyword's ID,
// 0 when it could not be added.
inline qint32 SeedHostileKeyword(const QString &key, const QString &value)
{
    TestDb() = std::make_shared<TDataManager>(QStringLiteral("Data.dll"));
    qint32 id = 0;
    {
        TKeysUnit keys(TestDb());
        if (keys.AddKey(key, false) == 1) {
            id = keys.GetKey(key)->ID;
            const auto shop = [&](const QString &title, qint32 place, qint32 sold,
                                  const QString &rank) {
                TTbInfo t;
                t.TID = id;
                for (const TRecordField &f : RecordFields) {
                    if (f.Text)
                        t.*f.Text = value;
                    if (f.Text2)
                        t.*f.Text2 = value;
                }
                t.title = title;
                t.shopRank = rank;
                t.position = place;
                t.totalsold = sold;
                t.procnt = 7;
                return t;
            };
            for (int run = 0; run < 2; ++run) {
                const TRunInfo r = TRunStore::BeginRun(*TestDb(), id, run > 0);
                TTbInfo a = shop(value, run + 1, 100 + run * 50, run ? value : value + u'1');
                TRunStore::StoreShop(keys, a, r.ID, r.Refresh, false);
                if (run == 0) {
                    TTbInfo b = shop(value + QStringLiteral("·B"), 2, 10, value);
                    TRunStore::StoreShop(keys, b, r.ID, r.Refresh, false);
                }
                // A third shop in both runs keeps the second a healthy run (it sees two of
                // the first run's three shops), so that it is what the window compares.
                TTbInfo c = shop(value + QStringLiteral("·C"), 3 - run, 5, value);
                TRunStore::StoreShop(keys, c, r.ID, r.Refresh, false);
                TRunStore::PageStored(*TestDb(), id, r.ID, 1);
                TRunStore::EndRun(*TestDb(), r.ID, TRunEnd::Results);
            }
        }
    }
    TestDb().reset();
    TestDb().reset();
    return id;
}
