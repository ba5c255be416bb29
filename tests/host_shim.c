/* The two C modules busted needs from a Lua host, for the hosts we build ourselves (32-bit
 * Linux, Windows): system.core (gettime, monotime, sleep) and term.core (isatty). Compiled once
 * with SHIM_SYSTEM and once with SHIM_TERM. Test support only; the library never uses it. */
#include <stdio.h>
#include <time.h>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#define EXPORT __declspec(dllexport)
#else
#include <unistd.h>
#define EXPORT __attribute__((visibility("default")))
#endif

#ifdef SHIM_SYSTEM
static int gettime(lua_State *L)
{
#ifdef _WIN32
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    const unsigned long long t = ((unsigned long long)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
    lua_pushnumber(L, (double)(t - 116444736000000000ull) / 1e7);
#else
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    lua_pushnumber(L, (double)ts.tv_sec + ts.tv_nsec / 1e9);
#endif
    return 1;
}

static int monotime(lua_State *L)
{
#ifdef _WIN32
    LARGE_INTEGER c, f;
    QueryPerformanceCounter(&c);
    QueryPerformanceFrequency(&f);
    lua_pushnumber(L, (double)c.QuadPart / (double)f.QuadPart);
#else
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    lua_pushnumber(L, (double)ts.tv_sec + ts.tv_nsec / 1e9);
#endif
    return 1;
}

static int sleep_for(lua_State *L)
{
    const double s = luaL_checknumber(L, 1);
#ifdef _WIN32
    Sleep((DWORD)(s * 1000));
#else
    struct timespec ts = {(time_t)s, (long)((s - (time_t)s) * 1e9)};
    nanosleep(&ts, NULL);
#endif
    return 0;
}

EXPORT int luaopen_system_core(lua_State *L)
{
    static const luaL_Reg fns[] = {{"gettime", gettime}, {"monotime", monotime}, {"sleep", sleep_for}, {NULL, NULL}};
    luaL_register(L, "system.core", fns);
    return 1;
}
#endif

#ifdef SHIM_TERM
static int isatty_of(lua_State *L)
{
    FILE **f = (FILE **)luaL_checkudata(L, 1, LUA_FILEHANDLE);
#ifdef _WIN32
    lua_pushboolean(L, _isatty(_fileno(*f)));
#else
    lua_pushboolean(L, isatty(fileno(*f)));
#endif
    return 1;
}

EXPORT int luaopen_term_core(lua_State *L)
{
    static const luaL_Reg fns[] = {{"isatty", isatty_of}, {NULL, NULL}};
    luaL_register(L, "term.core", fns);
    return 1;
}
#endif
