#pragma once
// The store opened as the program opens it, for tests that link the store library.
#include "datamanager.h"
#include "keysunit.h"
#include "testdb.h"

#include <QString>

#include <memory>

// Lets the keyword list and the connection go, in that order (the list uses the connection).
inline void CloseStore(std::shared_ptr<TDataManager> &dm, std::unique_ptr<TKeysUnit> &keys)
{
    keys.reset();
    TestDb().reset();
    dm.reset();
}

// What the program does at its next start: a fresh connection to Data/Data.dll in the program
// folder and a fresh load of the keywords.
inline void ReopenStore(std::shared_ptr<TDataManager> &dm, std::unique_ptr<TKeysUnit> &keys)
{
    CloseStore(dm, keys);
    dm = std::make_shared<TDataManager>(QStringLiteral("Data.dll"));
    TestDb() = dm;
    keys = std::make_unique<TKeysUnit>(TestDb());
}
