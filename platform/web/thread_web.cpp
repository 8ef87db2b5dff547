// The page has one thread (no shared memory between workers is assumed, so any
// plain web server can serve it): playback starts no mixing thread.
#include "platform/thread.h"

#include <emscripten.h>

PlatformThread* thread_start_raised(int (*)())
{
    return nullptr;
}

void thread_join(PlatformThread*) {}

// The page's only thread cannot block; nothing calls this for long there.
void thread_sleep_microseconds(uint32_t microseconds)
{
    const double until = emscripten_get_now() + microseconds / 1000.0;
    while (emscripten_get_now() < until) {
    }
}

void thread_yield() {}

bool raise_current_thread_priority()
{
    return false;
}

bool threads_available()
{
    return false;
}
