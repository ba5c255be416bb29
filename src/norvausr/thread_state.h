// Per-thread state of the library (the blinding generator and pool): made on first use in a
// thread and destroyed, wiped, when that thread ends.
#ifndef NORVAUSR_THREAD_STATE_H
#define NORVAUSR_THREAD_STATE_H

// Registers fn(arg) to run when the calling thread ends. False when it cannot be registered.
bool nrv_at_thread_exit(void (*fn)(void *), void *arg);

// The calling thread's T. GCC for i686 MinGW calls the destructors of thread_local objects with
// the wrong calling convention, so that the thread crashes as it ends; on Windows the object
// therefore lives on the heap and the platform's thread-exit callbacks destroy it.
template <class T> T &nrv_thread_state()
{
#if defined(_WIN32)
    static thread_local T *state = nullptr;
    if (state == nullptr) {
        state = new T();
        nrv_at_thread_exit([](void *p) { delete static_cast<T *>(p); }, state); // else kept to the end
    }
    return *state;
#else
    static thread_local T state;
    return state;
#endif
}

#endif
