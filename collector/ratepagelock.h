#pragma once
// The process-wide lock of rating-page requests. The main window creates it; every collector
// keeps a share of it from its creation, so a collector still running after the window is
// gone holds a lock that still exists.
#include <memory>
#include <mutex>

using TRatePageLock = std::shared_ptr<std::mutex>;

inline TRatePageLock CreateRatePageLock()
{
    return std::make_shared<std::mutex>();
}
