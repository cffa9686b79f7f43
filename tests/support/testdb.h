#pragma once
// The database a test's store helpers share: the program hands its connection to each user;
// a test keeps the one it opened here, so that seeding helpers and checks reach it.
#include "datamanager.h"

#include <memory>

inline std::shared_ptr<TDataManager> &TestDb()
{
    static std::shared_ptr<TDataManager> db;
    return db;
}
