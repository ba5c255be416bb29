// The Lua binding's cost per call: small operations called from Lua 5.1 through the module
// (the interpreter embedded here, the module opened in it) beside the same C calls. "ours" is
// the call through Lua, "c_call" the direct call; the difference is the binding's overhead
// (the Lua loop's own cost, about 10 ns a turn, included).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
int luaopen_zazurade(lua_State *L);
}

#include "norva.h"

namespace {

constexpr int kCalls = 1000; // calls per benchmark iteration, on both sides (main.cpp divides by it)

// The fastest repetition as well as the median: main.cpp compares the two sides' fastest.
double fastest(const std::vector<double> &v)
{
    return *std::min_element(v.begin(), v.end());
}

const char kData[] = "0123456789abcdef0123456789abcdef"; // 32 bytes

// A Lua state with the module as global z and a loop function for the chunk.
struct LuaLoop {
    lua_State *L = luaL_newstate();
    int ref = LUA_NOREF;
    explicit LuaLoop(const char *body)
    {
        luaL_openlibs(L);
        lua_pushcfunction(L, luaopen_zazurade);
        lua_call(L, 0, 1);
        lua_setglobal(L, "z");
        if (luaL_loadstring(L, body) != 0 || lua_pcall(L, 0, 1, 0) != 0)
            return;
        ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    ~LuaLoop() { lua_close(L); }
    bool run(int n)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        lua_pushinteger(L, n);
        return lua_pcall(L, 1, 0, 0) == 0;
    }
};

void binding_sha1_lua(benchmark::State &state)
{
    LuaLoop loop("local f, s = z.nrv_get_sha, '0123456789abcdef0123456789abcdef'\n"
                 "local area = string.rep('\\0', 21)\n"
                 "return function(n) for i = 1, n do f(s, 32, area, 160) end end");
    for (auto _ : state)
        if (!loop.run(kCalls))
            state.SkipWithError(lua_tostring(loop.L, -1));
}
BENCHMARK(binding_sha1_lua)->Name("binding_sha1_32B/ours")->ComputeStatistics("min", fastest);

void binding_sha1_c(benchmark::State &state)
{
    char out[21];
    for (auto _ : state)
        for (int i = 0; i < kCalls; i++) {
            nrv_get_sha(kData, 32, out, 160);
            benchmark::DoNotOptimize(out);
        }
}
BENCHMARK(binding_sha1_c)->Name("binding_sha1_32B/c_call")->ComputeStatistics("min", fastest);

void binding_hash8_lua(benchmark::State &state)
{
    LuaLoop loop("local f, s = z.nrv_get_hash8, '0123456789abcdef0123456789abcdef'\n"
                 "return function(n) for i = 1, n do f(s, 32, nil) end end");
    for (auto _ : state)
        if (!loop.run(kCalls))
            state.SkipWithError(lua_tostring(loop.L, -1));
}
BENCHMARK(binding_hash8_lua)->Name("binding_hash8/ours")->ComputeStatistics("min", fastest);

void binding_hash8_c(benchmark::State &state)
{
    char out[2048];
    for (auto _ : state)
        for (int i = 0; i < kCalls; i++) {
            nrv_get_hash8(kData, 32, out);
            benchmark::DoNotOptimize(out);
        }
}
BENCHMARK(binding_hash8_c)->Name("binding_hash8/c_call")->ComputeStatistics("min", fastest);

} // namespace
