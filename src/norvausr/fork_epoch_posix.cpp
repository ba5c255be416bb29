// The fork counter on POSIX systems: a child handler of pthread_atfork.
#include "norvausr/fork_epoch.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<unsigned> g_epoch{0};

void count_fork() { g_epoch.fetch_add(1, std::memory_order_relaxed); }

} // namespace

unsigned nrv_fork_epoch(void)
{
    static const bool watching = pthread_atfork(nullptr, nullptr, count_fork) == 0;
    (void)watching;
    return g_epoch.load(std::memory_order_relaxed);
}

void nrv_process_stamp(uint32_t out[3])
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    out[0] = static_cast<uint32_t>(getpid());
    out[1] = static_cast<uint32_t>(ts.tv_nsec);
    out[2] = static_cast<uint32_t>(ts.tv_sec);
}
