// zazurade.sign: signatures for scripts, in the style of zazurade.pem. Every function returns its
// value on success, or nil, the catalogue message and the status; a signature that does not
// verify is status NRVERR_INVALID_INPUT. Misuse (argument types, unknown options) raises.
//
//     local sign = require "zazurade.sign"
//     local sig = assert(sign.rsa_sign(env, "licence text"))            -- RSA-PSS, SHA-256
//     assert(sign.rsa_verify(env, "licence text", sig))
//     local h = sign.digest("sha256"); h:update(piece) ...; local d = h:finish()
//     sign.rsa_sign(env, d, {scheme = "pkcs1", prehashed = true})
//
// The module lives in the same shared object as zazurade (luaopen_zazurade_sign). No C++ object
// is alive while anything here can raise: checks first, then plain C calls.
extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cstring>

#include "digests/sha512.h"
#include "norva.h"
#include "norvausr/secure_wipe.h"
#include "digests/sha256.h"
#include "wrap/binding.h"

namespace {

const char kDigestMeta[] = "zazurade.sign.digest";

int fail(lua_State *L, int code)
{
    lua_pushnil(L);
    lua_pushstring(L, nrv_errmsg(nullptr, code));
    lua_pushinteger(L, code);
    return 3;
}

NRVENV *check_env(lua_State *L, int idx)
{
    NRVENV *env = nullptr;
    if (!wrap::env_argument(L, idx, &env))
        luaL_typerror(L, idx, "pNRVENV");
    return env;
}

const unsigned char *check_bytes(lua_State *L, int idx, int &len)
{
    std::size_t n = 0;
    const char *s = luaL_checklstring(L, idx, &n);
    if (n > static_cast<std::size_t>(1) << 30)
        luaL_argerror(L, idx, "longer than 1 GiB (hash it in pieces and pass the digest)");
    len = static_cast<int>(n);
    return reinterpret_cast<const unsigned char *>(s);
}

struct RsaOptions {
    int scheme = NRVPAR_SIG_PSS;
    bool prehashed = false;
};

// Options table: scheme "pss" | "pkcs1", prehashed (the data is the 32-byte SHA-256 digest).
RsaOptions check_rsa_options(lua_State *L, int idx)
{
    RsaOptions o;
    if (lua_isnoneornil(L, idx))
        return o;
    luaL_checktype(L, idx, LUA_TTABLE);
    lua_getfield(L, idx, "scheme");
    if (!lua_isnil(L, -1)) {
        static const char *const schemes[] = {"pss", "pkcs1", nullptr};
        o.scheme = luaL_checkoption(L, -1, nullptr, schemes) == 0 ? NRVPAR_SIG_PSS : NRVPAR_SIG_PKCS1;
    }
    lua_getfield(L, idx, "prehashed");
    o.prehashed = lua_toboolean(L, -1) != 0;
    lua_pop(L, 2);
    return o;
}

void check_digest_length(lua_State *L, int idx, const RsaOptions &o, int len)
{
    if (o.prehashed && len != NRVPAR_SIG_DIGEST_LEN)
        luaL_argerror(L, idx, "a prehashed message is a 32-byte SHA-256 digest");
}

//- sign.rsa_sign(env, data [, options]): the signature (the modulus's length in bytes).
int sign_rsa_sign(lua_State *L)
{
    NRVENV *env = check_env(L, 1);
    int len = 0;
    const unsigned char *data = check_bytes(L, 2, len);
    const RsaOptions o = check_rsa_options(L, 3);
    check_digest_length(L, 2, o, len);
    int need = 0;
    int status = nrv_rsa_signature_size(env, &need);
    if (status != NRV_OK)
        return fail(L, status);
    auto *sig = static_cast<unsigned char *>(lua_newuserdata(L, static_cast<std::size_t>(need)));
    int got = need;
    status = o.prehashed ? nrv_rsa_sign_digest(env, o.scheme, data, sig, &got)
                         : nrv_rsa_sign(env, o.scheme, data, len, sig, &got);
    if (status != NRV_OK)
        return fail(L, status);
    lua_pushlstring(L, reinterpret_cast<const char *>(sig), static_cast<std::size_t>(got));
    return 1;
}

//- sign.rsa_verify(env, data, signature [, options]): true for a valid signature.
int sign_rsa_verify(lua_State *L)
{
    NRVENV *env = check_env(L, 1);
    int len = 0, sig_len = 0;
    const unsigned char *data = check_bytes(L, 2, len);
    const unsigned char *sig = check_bytes(L, 3, sig_len);
    const RsaOptions o = check_rsa_options(L, 4);
    check_digest_length(L, 2, o, len);
    const int status = o.prehashed ? nrv_rsa_verify_digest(env, o.scheme, data, sig, sig_len)
                                   : nrv_rsa_verify(env, o.scheme, data, len, sig, sig_len);
    if (status != NRV_OK)
        return fail(L, status);
    lua_pushboolean(L, 1);
    return 1;
}

// A digest fed in pieces: SHA-256 or SHA-512.
struct Digest {
    int n; // digest bytes; 0 once finished
    union {
        SHA256STATE sha256;
        SHA512STATE sha512;
    };
};

//- sign.digest("sha256" | "sha512"): a state with :update(piece) and :finish() -> raw bytes.
int sign_digest(lua_State *L)
{
    static const char *const names[] = {"sha256", "sha512", nullptr};
    const int which = luaL_checkoption(L, 1, nullptr, names);
    auto *d = static_cast<Digest *>(lua_newuserdata(L, sizeof(Digest)));
    d->n = which == 0 ? 32 : 64;
    if (which == 0)
        sha256_start(&d->sha256);
    else
        sha512_start(&d->sha512);
    luaL_getmetatable(L, kDigestMeta);
    lua_setmetatable(L, -2);
    return 1;
}

Digest *check_digest(lua_State *L)
{
    auto *d = static_cast<Digest *>(luaL_checkudata(L, 1, kDigestMeta));
    if (d->n == 0)
        luaL_error(L, "digest already finished");
    return d;
}

int digest_update(lua_State *L)
{
    Digest *d = check_digest(L);
    std::size_t len = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(luaL_checklstring(L, 2, &len));
    if (d->n == 32)
        sha256_add_bytes(&d->sha256, p, len);
    else
        sha512_add(&d->sha512, p, len);
    lua_settop(L, 1);
    return 1;
}

int digest_finish(lua_State *L)
{
    Digest *d = check_digest(L);
    unsigned char out[64];
    const int n = d->n;
    if (n == 32)
        sha256_finish(&d->sha256, out);
    else
        sha512_finish(&d->sha512, out);
    nrv_secure_wipe(d, sizeof *d);
    lua_pushlstring(L, reinterpret_cast<const char *>(out), static_cast<std::size_t>(n));
    return 1;
}

int digest_gc(lua_State *L)
{
    if (auto *d = static_cast<Digest *>(lua_touserdata(L, 1)))
        nrv_secure_wipe(d, sizeof *d);
    return 0;
}

const luaL_Reg kDigestMethods[] = {{"update", digest_update}, {"finish", digest_finish}, {nullptr, nullptr}};

const luaL_Reg kFunctions[] = {
    {"rsa_sign", sign_rsa_sign},
    {"rsa_verify", sign_rsa_verify},
    {"digest", sign_digest},
    {nullptr, nullptr},
};

} // namespace

extern "C" NRV_MODULE_EXPORT int luaopen_zazurade_sign(lua_State *L)
{
    if (luaL_newmetatable(L, kDigestMeta)) {
        lua_newtable(L);
        luaL_register(L, nullptr, kDigestMethods);
        lua_setfield(L, -2, "__index");
        lua_pushcfunction(L, digest_gc);
        lua_setfield(L, -2, "__gc");
    }
    lua_pop(L, 1);
    lua_newtable(L);
    luaL_register(L, nullptr, kFunctions);
    return 1;
}
