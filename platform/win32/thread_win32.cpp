// The worker thread on Win32: created with CreateThread and raised to
// time-critical priority, so no threading library comes into the program.
#include <windows.h>

#include <cstdlib>

#include "platform/thread.h"

struct PlatformThread {
    HANDLE handle;
    int (*procedure)();
};

namespace {

DWORD WINAPI run_procedure(LPVOID parameter)
{
    return static_cast<DWORD>(static_cast<PlatformThread*>(parameter)->procedure());
}

}  // namespace

PlatformThread* thread_start_raised(int (*procedure)())
{
    if (!procedure)
        return nullptr;
    // calloc, not new: the show then links none of the C++ exception support.
    PlatformThread* thread = static_cast<PlatformThread*>(std::calloc(1, sizeof(PlatformThread)));
    if (!thread)
        return nullptr;
    thread->procedure = procedure;
    thread->handle = CreateThread(nullptr, 0, run_procedure, thread, 0, nullptr);
    if (!thread->handle) {
        std::free(thread);
        return nullptr;
    }
    SetThreadPriority(thread->handle, THREAD_PRIORITY_TIME_CRITICAL);
    return thread;
}

void thread_join(PlatformThread* thread)
{
    if (!thread)
        return;
    WaitForSingleObject(thread->handle, INFINITE);
    CloseHandle(thread->handle);
    std::free(thread);
}

void thread_sleep_microseconds(uint32_t microseconds)
{
    // Sleep counts whole milliseconds; a shorter wait still gives the processor up.
    Sleep((microseconds + 999) / 1000);
}

void thread_yield()
{
    SwitchToThread();
}

bool raise_current_thread_priority()
{
    return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != 0;
}

bool threads_available()
{
    return true;
}
