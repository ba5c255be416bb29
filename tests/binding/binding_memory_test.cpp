// The binding under memory exhaustion: the Lua allocator fails from its n-th request on, for
// every n through a call, so that each allocation a call makes, the pushes of its results
// included, fails in turn. Every run must end in a result or a Lua memory error, never a crash;
// under the sanitizer build the leak check at exit also finds anything such a run leaked (an
// environment just made, a returned text, an output area).
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int luaopen_zazurade(lua_State *L);
extern "C" int luaopen_zazurade_sizes(lua_State *L);

namespace {

// Requests that grow memory count down while armed; at zero they fail.
struct Budget {
    long left = -1; // -1: unlimited
};

void *limited_alloc(void *ud, void *ptr, size_t osize, size_t nsize)
{
    auto *budget = static_cast<Budget *>(ud);
    if (nsize == 0) {
        std::free(ptr);
        return nullptr;
    }
    // Lua 5.1 requires that shrinking never fails.
    if (nsize > osize && budget->left >= 0) {
        if (budget->left == 0)
            return nullptr;
        --budget->left;
    }
    return std::realloc(ptr, nsize);
}

class BindingMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        L_ = lua_newstate(limited_alloc, &budget_);
        ASSERT_NE(nullptr, L_);
        luaL_openlibs(L_);
        lua_pushcfunction(L_, luaopen_zazurade);
        ASSERT_EQ(0, lua_pcall(L_, 0, 0, 0));
        lua_pushcfunction(L_, luaopen_zazurade_sizes);
        ASSERT_EQ(0, lua_pcall(L_, 0, 1, 0));
        lua_setglobal(L_, "sizes");
    }
    void TearDown() override
    {
        luaL_dostring(L_, "if env then zazurade.nrv_delete_env(env) end");
        lua_close(L_);
    }

    void run_setup(const char *chunk)
    {
        ASSERT_EQ(0, luaL_dostring(L_, chunk)) << lua_tostring(L_, -1);
    }

    // Runs chunk with budgets 0, 1, 2, ... until it completes; returns how many runs ended in a
    // memory error. Each run's garbage is collected before the next, so that what a failed run
    // left to a finaliser is released while the test still runs. The chunk's results stay on the
    // stack after the run that completes.
    int exhaust(const char *chunk)
    {
        int failures = 0;
        for (long n = 0; n < 100000; ++n) {
            lua_settop(L_, 0);
            if (luaL_loadstring(L_, chunk) != 0) {
                ADD_FAILURE() << lua_tostring(L_, -1);
                return failures;
            }
            budget_.left = n;
            const int rc = lua_pcall(L_, 0, LUA_MULTRET, 0);
            budget_.left = -1;
            if (rc == 0)
                return failures;
            EXPECT_EQ(LUA_ERRMEM, rc) << lua_tostring(L_, -1);
            ++failures;
            lua_gc(L_, LUA_GCCOLLECT, 0);
        }
        ADD_FAILURE() << "the chunk never completed";
        return failures;
    }

    Budget budget_;
    lua_State *L_ = nullptr;
};

TEST_F(BindingMemory, EveryFailingAllocationOfACallIsARecoverableError)
{
    run_setup("env = zazurade.nrv_create_env(784, 0)\n"
              "assert(zazurade.nrv_new_keypair(env, 784) == 0)\n"
              "assert(zazurade.nrv_set_rsa_dir(env, 1) == 0)");
    // A new environment, pushed as a handle: a run that fails inside the call must not leave it
    // behind. The handle of the run that completes is released here (a script that drops a
    // handle leaks its environment by design).
    EXPECT_GT(exhaust("return zazurade.nrv_create_env(784, 0)"), 0);
    ASSERT_EQ(2, lua_gettop(L_));
    ASSERT_EQ(0, lua_tointeger(L_, 2));
    lua_getglobal(L_, "zazurade");
    lua_getfield(L_, -1, "nrv_delete_env");
    lua_pushvalue(L_, 1);
    ASSERT_EQ(0, lua_pcall(L_, 1, 1, 0));
    EXPECT_EQ(0, lua_tointeger(L_, -1));

    const char *chunks[] = {
        // three output texts (the private primes among them)
        "local s, p, q, n = zazurade.nrv_get_keypair(env, nil, nil, nil)\n"
        "assert(s == 0 and #n > 0)",
        // an output area handed back as a string
        "local size = sizes.nrv_exd_bstream_size(env, 'attack at dawn', 14, 0)\n"
        "local s, n, text = zazurade.nrv_exd_bstream(env, 'attack at dawn', 14, string.rep(' ', size), 0)\n"
        "assert(s == 0 and #text == n)",
    };
    for (const char *chunk : chunks)
        EXPECT_GT(exhaust(chunk), 0) << chunk;
}

TEST_F(BindingMemory, ADecodedMessageIsNotLostWhenItsPushFails)
{
    // A 16 x 16 24-bit image: room for 96 hidden characters.
    char dir[] = "/tmp/norva_bindmemXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string cover = std::string(dir) + "/cover.bmp", out = std::string(dir) + "/out.bmp";
    std::vector<unsigned char> bmp(54 + 16 * 16 * 3, 0x80);
    std::memset(bmp.data(), 0, 54);
    bmp[0] = 'B', bmp[1] = 'M', bmp[18] = 16, bmp[22] = 16;
    std::FILE *f = std::fopen(cover.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(bmp.size(), std::fwrite(bmp.data(), 1, bmp.size(), f));
    std::fclose(f);

    lua_pushstring(L_, cover.c_str());
    lua_setglobal(L_, "cover");
    lua_pushstring(L_, out.c_str());
    lua_setglobal(L_, "out");
    run_setup("assert(zazurade.nrv_st_encode(cover, 'the vault code is 0000', out) == 0)");
    // The call itself allocates nothing but the pushed text (its buffers are the state's own),
    // so no string equal to the message may exist when it runs, or the push would share it:
    // the setup's literal is collected first, and the check does not spell the message out.
    lua_gc(L_, LUA_GCCOLLECT, 0);
    EXPECT_GT(exhaust("local text, s = zazurade.nrv_st_decode(out, nil)\n"
                      "assert(s == 0 and #text == 22 and text:sub(-4) == '0000')"),
              0);
    std::remove(cover.c_str());
    std::remove(out.c_str());
    std::remove(dir);
}

} // namespace
