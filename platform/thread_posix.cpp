#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <system_error>
#include <thread>

struct PlatformThread {
    std::thread thread;
};

PlatformThread* thread_start_raised(int (*procedure)())
{
    PlatformThread* started = new (std::nothrow) PlatformThread{};
    if (!started)
        return nullptr;
    try {
        started->thread = std::thread([procedure] {
            raise_current_thread_priority();
            procedure();
        });
    } catch (const std::system_error&) {
        delete started;
        return nullptr;
    }
    return started;
}

void thread_join(PlatformThread* thread)
{
    if (!thread)
        return;
    thread->thread.join();
    delete thread;
}

void thread_sleep_microseconds(uint32_t microseconds)
{
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

void thread_yield()
{
    std::this_thread::yield();
}

bool raise_current_thread_priority()
{
    // Real-time scheduling where the user's limits allow it (an audio group or
    // a granted RLIMIT_RTPRIO); otherwise the lowest nice value allowed.
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0) {
        sched_param param{};
        rlim_t highest = static_cast<rlim_t>(sched_get_priority_max(SCHED_FIFO));
        param.sched_priority = static_cast<int>(std::min(limit.rlim_cur, highest));
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0)
            return true;
    }
    if (getrlimit(RLIMIT_NICE, &limit) != 0)
        return false;
    // RLIMIT_NICE n allows nice values down to 20 - n.
    long lowest = 20 - static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 40));
    pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    errno = 0;
    int current = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno != 0 || lowest >= current)
        return false;
    return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), static_cast<int>(lowest)) == 0;
}

bool threads_available()
{
    return true;
}
