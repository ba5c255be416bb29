/*
 * Keeps a linked list of exit callbacks for each thread in one pthread key, whose destructor walks
 * that list and runs the callbacks as the thread ends.
 */
#include "norvausr/thread_state.h"

#include <pthread.h>

#include <new>

namespace {

struct Exit {
    void (*fn)(void *);
    void *arg;
    Exit *next;
};

void run_all(void *head)
{
    for (auto *e = static_cast<Exit *>(head); e != nullptr;) {
        Exit *next = e->next;
        e->fn(e->arg);
        delete e;
        e = next;
    }
}

} // namespace

bool nrv_at_thread_exit(void (*fn)(void *), void *arg)
{
    static pthread_key_t key;
    static const bool have_key = pthread_key_create(&key, run_all) == 0;
    if (!have_key)
        return false;
    // The new entry points at the old head, so callbacks run newest first.
    auto *e = new (std::nothrow) Exit{fn, arg, static_cast<Exit *>(pthread_getspecific(key))};
    if (e == nullptr)
        return false;
    if (pthread_setspecific(key, e) != 0) {
        delete e;
        return false;
    }
    return true;
}
