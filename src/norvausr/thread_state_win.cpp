#include "norvausr/thread_state.h"

#include <windows.h>

#include <new>

namespace {

struct Exit {
    void (*fn)(void *);
    void *arg;
    Exit *next;
};

// Fiber-local storage calls this as each thread (or fiber) ends.
VOID NTAPI run_all(PVOID head)
{
    for (auto *e = static_cast<Exit *>(head); e != nullptr;) {
        Exit *next = e->next;
        e->fn(e->arg);
        delete e;
        e = next;
    }
}

DWORD exit_slot()
{
    static const DWORD slot = [] {
        // The callbacks live in this module: a host that unloads zazurade.dll (lua_close) while
        // its threads run on would have them called into unmapped code, so the module stays.
        HMODULE self = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(&run_all), &self);
        return FlsAlloc(run_all);
    }();
    return slot;
}

} // namespace

bool nrv_at_thread_exit(void (*fn)(void *), void *arg)
{
    const DWORD slot = exit_slot();
    if (slot == FLS_OUT_OF_INDEXES)
        return false;
    auto *e = new (std::nothrow) Exit{fn, arg, static_cast<Exit *>(FlsGetValue(slot))};
    if (e == nullptr)
        return false;
    if (!FlsSetValue(slot, e)) {
        delete e;
        return false;
    }
    return true;
}
