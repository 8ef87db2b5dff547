// The page has one thread (no shared memory between workers is assumed, so any
// plain web server can serve it): playback starts no mixing thread.
#include "platform/thread.h"

bool raise_current_thread_priority()
{
    return false;
}

bool threads_available()
{
    return false;
}
