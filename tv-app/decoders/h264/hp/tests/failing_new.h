// Allocation failure on demand for this test executable: while g_allocationsUntilFailure is 0 or
// more, it counts allocations down and the one that finds it at 0 throws std::bad_alloc.
#pragma once

#include <atomic>

extern std::atomic<long> g_allocationsUntilFailure;
extern const bool g_allocationFailuresAvailable;
