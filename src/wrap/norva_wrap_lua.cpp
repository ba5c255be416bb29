// Module entry and the generic calling convention of the zazurade Lua module.
//
// Lua errors are longjmps that skip C++ destructors, so every check that can raise runs before
// anything is acquired, buffers live in a userdata whose __gc releases them should a push raise,
// and the operation itself runs in a scope that makes no Lua calls.
extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "norvausr/secure_wipe.h"
#include "wrap/binding.h"
#include "wrap/constants.h"

namespace {

struct HandleType {
    const char *name;
    const char *display;
};

// The process-wide table of pointer types that cross the boundary. Constant, hence "filled"
// exactly once and safe to share between Lua states.
constexpr HandleType kEnvType{"pNRVENV", "struct NRVENV *|pNRVENV"};
constexpr HandleType kEnvRefType{"pNRVENV *", "pNRVENV *|struct NRVENV **"};
constexpr HandleType kIntRefType{"int *", "int *"};
constexpr HandleType kBytesType{"unsigned char *", "unsigned char *"};

struct Handle {
    const HandleType *type;
    int owned; // always 0: collecting a handle releases nothing
    void *ptr;
};

// Registry keys: the addresses are unique to this module.
char kHandleSetKey;
char kScratchMetaKey;

const char *kUnknownUserdata = "userdata (unknown type)";

// Our handles are remembered in a weak-keyed registry table, so they need no metatable and
// other userdata can never pass for them.
Handle *to_handle(lua_State *L, int idx)
{
    if (lua_type(L, idx) != LUA_TUSERDATA)
        return nullptr;
    lua_pushlightuserdata(L, &kHandleSetKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_pushvalue(L, idx);
    lua_rawget(L, -2);
    bool ours = lua_toboolean(L, -1);
    lua_pop(L, 2);
    return ours ? static_cast<Handle *>(lua_touserdata(L, idx)) : nullptr;
}

void push_handle(lua_State *L, const HandleType *type, void *ptr)
{
    auto *h = static_cast<Handle *>(lua_newuserdata(L, sizeof(Handle)));
    h->type = type;
    h->owned = 0;
    h->ptr = ptr;
    lua_pushlightuserdata(L, &kHandleSetKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_pushvalue(L, -2);
    lua_pushboolean(L, 1);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

const char *received_name(lua_State *L, int idx)
{
    if (Handle *h = to_handle(L, idx))
        return h->type->display;
    int t = lua_type(L, idx);
    if (t == LUA_TUSERDATA || t == LUA_TLIGHTUSERDATA)
        return kUnknownUserdata;
    return luaL_typename(L, idx);
}

[[noreturn]] void raise_with_location(lua_State *L)
{
    luaL_where(L, 1);
    lua_insert(L, -2);
    lua_concat(L, 2);
    lua_error(L);
    std::abort(); // lua_error does not return
}

[[noreturn]] void raise_kind(lua_State *L, const char *fn, int pos, const char *expected)
{
    lua_pushfstring(L, "Error in %s (arg %d), expected '%s' got '%s'", fn, pos, expected,
                    received_name(L, pos));
    raise_with_location(L);
}

const HandleType *handle_type_of(char kind)
{
    switch (kind) {
    case 'e': return &kEnvType;
    case 'r': return &kEnvRefType;
    case 'b': return &kBytesType;
    case 'p': return &kIntRefType;
    default: return nullptr;
    }
}

const char *kind_name(char kind)
{
    switch (kind) {
    case 'e': return "pNRVENV";
    case 'r': return "pNRVENV *";
    case 'b': return "unsigned char *";
    case 'p': return "int *";
    case 'i': return "int";
    case 'c': return "char const *";
    default: return "char *"; // text and wbuf
    }
}

bool kind_accepts(lua_State *L, char kind, int idx)
{
    switch (kind) {
    case 'e': case 'r': case 'b': case 'p':
        return lua_isuserdata(L, idx) || lua_isnil(L, idx);
    case 'i':
        return lua_isnumber(L, idx) != 0;
    case 'c': case 't': case 'w':
        return lua_isstring(L, idx) || lua_isnil(L, idx);
    default:
        return true; // slot
    }
}

int to_int32(lua_Number d)
{
    // NaN fails both comparisons and so maps to INT_MIN as well.
    if (!(d > -2147483649.0 && d < 2147483648.0))
        return INT_MIN;
    return static_cast<int>(d); // truncates toward zero
}

// Output buffers of one call. Lives in a userdata so that a raising push cannot leak them.
struct Scratch {
    char *slot[wrap::kMaxSlots];
    char *area;
    std::size_t area_bytes;
};

void scratch_release(Scratch *s)
{
    for (char *&p : s->slot) {
        if (p) {
            nrv_secure_wipe(p, wrap::kSlotSize);
            std::free(p);
            p = nullptr;
        }
    }
    if (s->area) {
        nrv_secure_wipe(s->area, s->area_bytes);
        std::free(s->area);
        s->area = nullptr;
    }
}

int scratch_gc(lua_State *L)
{
    scratch_release(static_cast<Scratch *>(lua_touserdata(L, 1)));
    return 0;
}

Scratch *push_scratch(lua_State *L)
{
    auto *s = static_cast<Scratch *>(lua_newuserdata(L, sizeof(Scratch)));
    std::memset(s, 0, sizeof(Scratch));
    lua_pushlightuserdata(L, &kScratchMetaKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_setmetatable(L, -2);
    return s;
}

void push_text_or_nil(lua_State *L, const char *text)
{
    if (text)
        lua_pushstring(L, text);
    else
        lua_pushnil(L);
}

// Runs the operation: no Lua calls in here.
void run(const wrap::Row &row, wrap::Call &c, bool &refused)
{
    refused = false;
    if (row.len_arg >= 0) {
        int n = c.num[row.len_arg];
        refused = n < 0 || static_cast<std::size_t>(n) > c.len[row.text_arg];
    }
    if (!refused && c.area && row.area_need)
        refused = row.area_need(c) > c.area_size;
    if (refused) {
        c.status = NRVERR_INVALID_INPUT;
        return;
    }
    row.invoke(c);
}

int dispatch(lua_State *L)
{
    const auto &row = *static_cast<const wrap::Row *>(lua_touserdata(L, lua_upvalueindex(1)));
    const int nargs = static_cast<int>(std::strlen(row.kinds));
    const int got = lua_gettop(L);

    // 1 to 3: checks that raise, before anything is acquired.
    if (got != nargs) {
        lua_pushfstring(L, "Error in %s expected %d..%d args, got %d", row.name, nargs, nargs, got);
        raise_with_location(L);
    }
    for (int i = 0; i < nargs; ++i)
        if (!kind_accepts(L, row.kinds[i], i + 1))
            raise_kind(L, row.name, i + 1, kind_name(row.kinds[i]));
    for (int i = 0; i < nargs; ++i) {
        const HandleType *type = handle_type_of(row.kinds[i]);
        if (type && !lua_isnil(L, i + 1)) {
            Handle *h = to_handle(L, i + 1);
            if (!h || h->type != type)
                raise_kind(L, row.name, i + 1, type->display);
        }
    }

    // 4: conversions and buffers.
    wrap::Call c;
    Handle *handles[wrap::kMaxArgs] = {};
    Scratch *scratch = push_scratch(L);
    int nslots = 0;
    bool has_area = false;
    for (int i = 0; i < nargs; ++i) {
        const int idx = i + 1;
        switch (row.kinds[i]) {
        case 'e': case 'r': case 'b': case 'p':
            if (!lua_isnil(L, idx)) {
                handles[i] = to_handle(L, idx);
                c.ptr[i] = handles[i]->ptr;
            }
            break;
        case 'i':
            c.num[i] = to_int32(lua_tonumber(L, idx));
            break;
        case 'c': case 't':
            if (!lua_isnil(L, idx))
                c.str[i] = lua_tolstring(L, idx, &c.len[i]);
            break;
        case 'w':
            has_area = true;
            if (!lua_isnil(L, idx)) {
                std::size_t n = 0;
                lua_tolstring(L, idx, &n);
                // One spare zero byte past the area keeps text readers of it bounded.
                scratch->area = static_cast<char *>(std::calloc(n + 1, 1));
                scratch->area_bytes = n + 1;
                c.area = scratch->area;
                c.area_size = scratch->area ? n : 0;
            }
            break;
        case 's':
            scratch->slot[nslots] = static_cast<char *>(std::calloc(wrap::kSlotSize, 1));
            c.slot[nslots] = scratch->slot[nslots];
            ++nslots;
            break;
        }
    }

    // 5: the call.
    bool refused = false;
    run(row, c, refused);
    for (int i = 0; i < nargs; ++i)
        if (c.clear_handle[i] && handles[i])
            handles[i]->ptr = nullptr;

    // 6: results.
    int pushed = 0;
    switch (row.ret) {
    case wrap::Ret::none: break;
    case wrap::Ret::status: lua_pushinteger(L, c.status); ++pushed; break;
    case wrap::Ret::text: push_text_or_nil(L, c.text); ++pushed; break;
    case wrap::Ret::env:
        if (c.env_result)
            push_handle(L, &kEnvType, c.env_result);
        else
            lua_pushnil(L);
        ++pushed;
        break;
    case wrap::Ret::owned_text: {
        char *owned = c.owned;
        c.owned = nullptr;
        if (owned) {
            std::size_t n = std::strlen(owned);
            lua_pushlstring(L, owned, n); // may raise on exhaustion; then the text leaks
            nrv_secure_wipe(owned, n);
            std::free(owned);
        } else {
            lua_pushnil(L);
        }
        ++pushed;
        break;
    }
    }
    for (int k = 0; k < row.nints; ++k, ++pushed)
        lua_pushinteger(L, c.outint[k]);
    for (int k = 0; k < nslots; ++k, ++pushed)
        push_text_or_nil(L, c.slot[k]);
    if (has_area) {
        bool failed = refused || (row.ret == wrap::Ret::status && c.status != 0);
        if (c.area && !failed && row.area_result) {
            std::size_t n = row.area_result(c);
            lua_pushlstring(L, c.area, n < c.area_size ? n : c.area_size);
        } else {
            lua_pushnil(L);
        }
        ++pushed;
    }
    scratch_release(scratch);
    return pushed;
}

int swig_type(lua_State *L)
{
    lua_pushstring(L, received_name(L, 1));
    return 1;
}

int swig_equals(lua_State *L)
{
    Handle *a = to_handle(L, 1);
    Handle *b = to_handle(L, 2);
    if (!a || !b)
        return 0;
    lua_pushboolean(L, a->ptr == b->ptr);
    return 1;
}

// The module table's metatable only makes it behave as a plain table.
int module_index(lua_State *L)
{
    lua_pushnil(L);
    return 1;
}

int module_newindex(lua_State *L)
{
    lua_settop(L, 3);
    lua_rawset(L, 1);
    return 0;
}

void register_internals(lua_State *L)
{
    lua_pushlightuserdata(L, &kHandleSetKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    bool fresh = lua_isnil(L, -1);
    lua_pop(L, 1);
    if (!fresh)
        return;
    lua_pushlightuserdata(L, &kHandleSetKey);
    lua_newtable(L);
    lua_newtable(L);
    lua_pushliteral(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);

    lua_pushlightuserdata(L, &kScratchMetaKey);
    lua_newtable(L);
    lua_pushcfunction(L, scratch_gc);
    lua_setfield(L, -2, "__gc");
    lua_rawset(L, LUA_REGISTRYINDEX);
}

} // namespace

#if defined(_WIN32)
#define NRV_MODULE_EXPORT __declspec(dllexport)
#else
#define NRV_MODULE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" NRV_MODULE_EXPORT int luaopen_zazurade(lua_State *L)
{
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    register_internals(L);
    lua_pushcfunction(L, swig_type);
    lua_setfield(L, -2, "swig_type");
    lua_pushcfunction(L, swig_equals);
    lua_setfield(L, -2, "swig_equals");

    lua_newtable(L);
    lua_newtable(L);
    lua_pushcfunction(L, module_index);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, module_newindex);
    lua_setfield(L, -2, "__newindex");
    lua_setmetatable(L, -2);
    for (const wrap::Constant *k = wrap::kConstants; k->name; ++k) {
        lua_pushinteger(L, k->value);
        lua_setfield(L, -2, k->name);
    }
    for (const wrap::Row *row = wrap::kRows; row->name; ++row) {
        lua_pushlightuserdata(L, const_cast<wrap::Row *>(row));
        lua_pushcclosure(L, dispatch, 1);
        lua_setfield(L, -2, row->name);
    }
    lua_pushvalue(L, -1);
    lua_setfield(L, -3, "zazurade");
    return 1;
}
