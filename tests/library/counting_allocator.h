#pragma once
// The library suite's operator new, shared by every test in it: it counts each
// allocation, so a test can show that a stretch of calls makes none, and it can
// be armed to fail one, so a test can show memory running out is a refusal.
#include <atomic>

// Allocations through operator new in this program so far, from any thread.
extern std::atomic<long> new_calls;
// While 0 or more: allocations on this thread count it down, and the one that
// finds it at 0 throws std::bad_alloc. -1 leaves every allocation alone.
extern thread_local long allocations_until_failure;
