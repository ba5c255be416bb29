// The Lua binding's cost per call under LuaJIT, the rows binding_bench.cpp measures under Lua 5.1:
// small operations called from Lua through the module (LuaJIT embedded here, the module opened
// in it) beside the same C calls, in alternating repetitions of 1000 calls each. As in the Lua
// 5.1 rows, the times are absolute, which no interleaving cancels, so each side's fastest
// repetition is compared; the median of the per-repetition differences is shown beside it.
// Built with the module's sources against LuaJIT's headers; `make bench` runs it.
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
int luaopen_zazurade(lua_State *L);
}

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "norva.h"

namespace {

constexpr int kCalls = 1000;
constexpr double kTargetNs = 100;
const char kData[] = "0123456789abcdef0123456789abcdef"; // 32 bytes

double cpu_now()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Row {
    const char *work, *what, *loop;
    void (*c_call)(char *out);
};

const Row kRows[] = {
    {"binding_hash8_luajit", "nrv_get_hash8 of 32 bytes from LuaJIT, above the C call",
     "local f, s = z.nrv_get_hash8, '0123456789abcdef0123456789abcdef'\n"
     "return function(n) for i = 1, n do f(s, 32, nil) end end",
     [](char *out) { nrv_get_hash8(kData, 32, out); }},
    {"binding_sha1_32B_luajit", "nrv_get_sha SHA-1 of 32 bytes into an area, from LuaJIT, above the C call",
     "local f, s = z.nrv_get_sha, '0123456789abcdef0123456789abcdef'\n"
     "local area = string.rep('\\0', 21)\n"
     "return function(n) for i = 1, n do f(s, 32, area, 160) end end",
     [](char *out) { nrv_get_sha(kData, 32, out, 160); }},
};

} // namespace

int main(int argc, char **argv)
{
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    lua_State *L = luaL_newstate();
    luaL_openlibs(L);
    lua_pushcfunction(L, luaopen_zazurade);
    lua_call(L, 0, 1);
    lua_setglobal(L, "z");
    int met = 0;
    std::printf("\nThe binding under LuaJIT: ns per call, fastest of %d repetitions of %d calls a side\n", reps, kCalls);
    std::printf("%-24s %10s %10s %9s %12s %7s  %-6s  %s\n", "work", "ours", "c_call", "overhead", "median diff",
                "target", "", "what");
    for (const Row &row : kRows) {
        if (luaL_loadstring(L, row.loop) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
            std::printf("%-24s FAILED: %s\n", row.work, lua_tostring(L, -1));
            return 1;
        }
        const int loop = luaL_ref(L, LUA_REGISTRYINDEX);
        std::vector<double> ours, theirs, diff;
        char out[2048];
        for (int r = 0; r < reps; r++) {
            double t_lua = 0, t_c = 0;
            for (int side = 0; side < 2; side++) {
                const bool lua_side = (side + r) % 2 == 0;
                const double start = cpu_now();
                if (lua_side) {
                    lua_rawgeti(L, LUA_REGISTRYINDEX, loop);
                    lua_pushinteger(L, kCalls);
                    if (lua_pcall(L, 1, 0, 0) != 0) {
                        std::printf("%-24s FAILED: %s\n", row.work, lua_tostring(L, -1));
                        return 1;
                    }
                    t_lua = cpu_now() - start;
                } else {
                    for (int i = 0; i < kCalls; i++) {
                        row.c_call(out);
                        __asm__ __volatile__("" : : "r"(out) : "memory");
                    }
                    t_c = cpu_now() - start;
                }
            }
            ours.push_back(t_lua / kCalls * 1e9);
            theirs.push_back(t_c / kCalls * 1e9);
            diff.push_back(ours.back() - theirs.back());
        }
        std::sort(diff.begin(), diff.end());
        const double best_ours = *std::min_element(ours.begin(), ours.end());
        const double best_c = *std::min_element(theirs.begin(), theirs.end());
        const double overhead = best_ours - best_c;
        const bool ok = overhead <= kTargetNs;
        met += ok;
        std::printf("%-24s %7.1f ns %7.1f ns %+6.1f ns %+9.1f ns %4.0f ns  %-6s  %s\n", row.work, best_ours, best_c,
                    overhead, diff[diff.size() / 2], kTargetNs, ok ? "met" : "MISSED", row.what);
        luaL_unref(L, LUA_REGISTRYINDEX, loop);
    }
    std::printf("%d of %d LuaJIT binding targets met\n", met, static_cast<int>(sizeof kRows / sizeof kRows[0]));
    lua_close(L);
    return 0;
}
