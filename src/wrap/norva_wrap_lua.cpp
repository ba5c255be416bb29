// Module entry and the generic calling convention of the zazurade Lua module.
//
// Lua errors are longjmps that skip C++ destructors, so every check that can raise runs before
// anything is acquired, everything a call acquires lives in a userdata whose __gc releases it
// should a push raise, and the operation itself runs in a scope that makes no Lua calls.
extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

#include "norvausr/secure_wipe.h"
#include "wrap/binding.h"
#include "wrap/constants.h"

namespace {

// The steps of a call, each used once by dispatch: inlined there, so that the row's plan is
// read once and nothing is passed through memory between them.
#if defined(__GNUC__) || defined(__clang__)
#define NRV_INLINE [[gnu::always_inline]] inline
#define NRV_INLINE_LAMBDA __attribute__((always_inline))
#else
#define NRV_INLINE inline
#define NRV_INLINE_LAMBDA
#endif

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

// A handle owns nothing: it has no finaliser, and collecting it releases nothing.
struct Handle {
    const HandleType *type;
    void *ptr;
};

// Registry keys: the addresses are unique to this module.
char kHandleSetKey;
char kScratchMetaKey;

const char *kUnknownUserdata = "userdata (unknown type)";

// What an argument of a kind becomes on the C side; also decides which Lua values it accepts.
enum class Into : std::uint8_t {
    pointer, // a handle of exactly `handle`'s type, or nil
    number,  // a number or numeric string
    text,    // a string, number or nil
    area,    // the same values as text, copied into a private writable area
    slot,    // not examined: an output text
};

struct Kind {
    char letter;
    const char *name; // expected-kind text of the kind check
    Into into;
    const HandleType *handle;
};

// The kind letters of binding.h.
constexpr Kind kKinds[] = {
    {'e', "pNRVENV", Into::pointer, &kEnvType},
    {'r', "pNRVENV *", Into::pointer, &kEnvRefType},
    {'b', "unsigned char *", Into::pointer, &kBytesType},
    {'p', "int *", Into::pointer, &kIntRefType},
    {'i', "int", Into::number, nullptr},
    {'c', "char const *", Into::text, nullptr},
    {'t', "char *", Into::text, nullptr},
    {'w', "char *", Into::area, nullptr},
    {'s', "", Into::slot, nullptr},
};

constexpr const Kind &find_kind(char letter)
{
    for (const Kind &k : kKinds)
        if (k.letter == letter)
            return k;
    return kKinds[std::size(kKinds) - 1]; // unknown letters are examined as little as slots
}

// The kind of every letter by one index, as each call looks up each argument's a few times.
struct KindIndex {
    const Kind *of[128];
    constexpr KindIndex() : of{}
    {
        for (int c = 0; c < 128; ++c)
            of[c] = &find_kind(static_cast<char>(c));
    }
};
constexpr KindIndex kKindIndex;

inline const Kind &kind_of(char letter)
{
    return *kKindIndex.of[static_cast<unsigned char>(letter) & 127];
}

// Our handles are remembered in a weak-keyed registry table, so they need no metatable and
// other userdata can never pass for them. The module's functions also hold that table as an
// upvalue (set is then its pseudo-index), which spares each call the registry look-up.
Handle *handle_in_set(lua_State *L, int idx, int set)
{
    if (lua_type(L, idx) != LUA_TUSERDATA)
        return nullptr;
    lua_pushvalue(L, idx);
    lua_rawget(L, set);
    const bool ours = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return ours ? static_cast<Handle *>(lua_touserdata(L, idx)) : nullptr;
}

Handle *to_handle(lua_State *L, int idx)
{
    if (lua_type(L, idx) != LUA_TUSERDATA)
        return nullptr;
    lua_pushlightuserdata(L, &kHandleSetKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    Handle *h = handle_in_set(L, idx, lua_gettop(L));
    lua_pop(L, 1);
    return h;
}

void push_handle(lua_State *L, const HandleType *type, void *ptr)
{
    auto *h = static_cast<Handle *>(lua_newuserdata(L, sizeof(Handle)));
    h->type = type;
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

bool accepts(lua_State *L, const Kind &kind, int idx)
{
    switch (kind.into) {
    case Into::pointer: return lua_isuserdata(L, idx) || lua_isnil(L, idx);
    case Into::number: return lua_isnumber(L, idx) != 0;
    case Into::text: case Into::area: return lua_isstring(L, idx) || lua_isnil(L, idx);
    case Into::slot: return true;
    }
    return true;
}

inline int to_int32(lua_Number d)
{
    // NaN fails both comparisons and so maps to INT_MIN as well.
    if (!(d > -2147483649.0 && d < 2147483648.0))
        return INT_MIN;
    return static_cast<int>(d); // truncates toward zero
}

// Everything one call acquires, from the conversions until the last result is pushed. It lives
// in a userdata, so a Lua error raised by a push (memory exhaustion) leaves it to __gc, which
// wipes and frees it, rather than leaking it.
struct Scratch {
    char *slot[wrap::kMaxSlots];
    char *area;
    std::size_t area_bytes;
    char *owned;         // text returned by the operation for the caller to free
    std::size_t owned_bytes;
    NRVENV *made_env;    // an environment the operation made, until its handle is pushed
};

void wipe_free(char *&p, std::size_t n)
{
    if (p) {
        nrv_secure_wipe(p, n);
        std::free(p);
        p = nullptr;
    }
}

void scratch_release(Scratch *s)
{
    for (char *&p : s->slot)
        wipe_free(p, wrap::kSlotSize);
    wipe_free(s->area, s->area_bytes);
    wipe_free(s->owned, s->owned_bytes);
    if (s->made_env) {
        nrv_delete_env(s->made_env);
        s->made_env = nullptr;
    }
}

int scratch_gc(lua_State *L)
{
    scratch_release(static_cast<Scratch *>(lua_touserdata(L, 1)));
    return 0;
}

// The buffers one Lua state reuses from call to call (an upvalue of every function): the output
// slots and an area of up to kKeptArea bytes, zero at rest because they are wiped after every
// call, and what the current call acquired besides them. A call made while another holds the
// pool (from a finaliser that the collector runs inside one of its pushes) takes the per-call
// scratch instead. Such a call runs deeper on the C stack than the holder; a call that finds
// the pool held from a frame no deeper than its own knows the holder is gone, cut short by a
// Lua error, and first wipes and releases what that call left. The pool's __gc, when the state
// closes, wipes and frees the rest.
//
// A slot is wiped as far as its text reaches: an operation writes its text and nothing past the
// terminator (a test holds every operation with a slot to that). A slot whose text was not
// measured, as in a call cut short before its push, is wiped whole.
constexpr std::size_t kKeptArea = 64 * 1024;

struct Pool {
    bool busy;
    std::uintptr_t holder; // frame address of the call that holds the pool
    char *slot[wrap::kMaxSlots];
    std::size_t slot_wipe[wrap::kMaxSlots]; // bytes to wipe of each slot the holder used
    char *area;
    std::size_t area_cap;
    std::size_t area_used;
    int slots_used;
    Scratch call;
};

NRV_INLINE void pool_release_call(Pool *p)
{
    for (int k = 0; k < p->slots_used; ++k)
        nrv_secure_wipe(p->slot[k], p->slot_wipe[k]);
    p->slots_used = 0;
    if (p->area_used)
        nrv_secure_wipe(p->area, p->area_used);
    p->area_used = 0;
    // A pooled call's slots are the pool's, so only these can be held by its scratch.
    if (p->call.area || p->call.owned || p->call.made_env)
        scratch_release(&p->call);
}

int pool_gc(lua_State *L)
{
    auto *p = static_cast<Pool *>(lua_touserdata(L, 1));
    for (char *&q : p->slot)
        wipe_free(q, wrap::kSlotSize);
    wipe_free(p->area, p->area_cap);
    scratch_release(&p->call);
    return 0;
}

// A slot from the pool, made on first use; null when it cannot be made (as a failed calloc).
NRV_INLINE char *pool_slot(Pool *p, int k)
{
    if (p->slot[k] == nullptr)
        p->slot[k] = static_cast<char *>(std::calloc(wrap::kSlotSize, 1));
    return p->slot[k];
}

// n zero bytes: the pool's area when n fits the kept size, else one for this call alone.
NRV_INLINE char *pool_area(Pool *p, std::size_t n)
{
    if (n > kKeptArea) {
        p->call.area = static_cast<char *>(std::calloc(n, 1));
        p->call.area_bytes = n;
        return p->call.area;
    }
    if (n > p->area_cap) {
        wipe_free(p->area, p->area_cap); // zero at rest, so nothing to keep
        const std::size_t cap = n < 256 ? 256 : n;
        p->area = static_cast<char *>(std::calloc(cap, 1));
        p->area_cap = p->area ? cap : 0;
        if (p->area == nullptr)
            return nullptr;
    }
    p->area_used = n;
    return p->area;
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

// Steps 1 to 3 of the convention: count, kinds, then handle types. Every raise happens here,
// before anything is acquired.
void check(lua_State *L, const wrap::Row &row, int nargs)
{
    const int got = lua_gettop(L);
    if (got != nargs) {
        lua_pushfstring(L, "Error in %s expected %d..%d args, got %d", row.name, nargs, nargs, got);
        raise_with_location(L);
    }
    for (int i = 0; i < nargs; ++i)
        if (!accepts(L, kind_of(row.kinds[i]), i + 1))
            raise_kind(L, row.name, i + 1, kind_of(row.kinds[i]).name);
    for (int i = 0; i < nargs; ++i) {
        const HandleType *type = kind_of(row.kinds[i]).handle;
        if (type && !lua_isnil(L, i + 1)) {
            Handle *h = to_handle(L, i + 1);
            if (!h || h->type != type)
                raise_kind(L, row.name, i + 1, type->display);
        }
    }
}

// What dispatch needs of a row, worked out once when the module opens rather than per call:
// the argument count and each argument's conversion, with the state's pool beside it so that a
// call finds both through one upvalue.
struct Plan {
    const wrap::Row *row;
    Pool *pool;
    int nargs;
    int nslots;
    int area_arg; // the wbuf argument's index, -1 without one
    bool handles; // some argument is a handle (which the operation may ask to clear)
    Into into[wrap::kMaxArgs];
    const HandleType *handle[wrap::kMaxArgs];
};

void plan_row(Plan &plan, const wrap::Row &row, Pool *pool)
{
    plan.row = &row;
    plan.pool = pool;
    plan.nargs = static_cast<int>(std::strlen(row.kinds));
    plan.nslots = 0;
    plan.area_arg = -1;
    plan.handles = false;
    for (int i = 0; i < plan.nargs; ++i) {
        plan.into[i] = kind_of(row.kinds[i]).into;
        plan.handles = plan.handles || plan.into[i] == Into::pointer;
        plan.handle[i] = kind_of(row.kinds[i]).handle;
        plan.nslots += plan.into[i] == Into::slot;
        if (plan.into[i] == Into::area)
            plan.area_arg = i;
    }
}

// The shape of a row's arguments as the steps below read it: from the row's plan at run time,
// or fixed at compile time for the signatures of the small, often-called functions, where the
// per-argument steps unroll and the kind tests fold away. Both are the same steps.
struct PlanShape {
    const Plan &p;
    int nargs() const { return p.nargs; }
    Into into(int i) const { return p.into[i]; }
    int nslots() const { return p.nslots; }
    int area_arg() const { return p.area_arg; }
    bool handles() const { return p.handles; }
};

struct Signature {
    char k[wrap::kMaxArgs + 1] = {};
    template <std::size_t N> constexpr Signature(const char (&s)[N])
    {
        static_assert(N <= wrap::kMaxArgs + 1, "too many arguments");
        for (std::size_t i = 0; i < N; ++i)
            k[i] = s[i];
    }
    constexpr int size() const
    {
        int n = 0;
        while (k[n])
            ++n;
        return n;
    }
};

template <Signature S> struct FixedShape {
    const Plan &p;
    static constexpr int nargs() { return S.size(); }
    struct Intos {
        Into v[wrap::kMaxArgs] = {};
    };
    static constexpr Intos kInto = [] {
        Intos r;
        for (int i = 0; i < S.size(); ++i)
            r.v[i] = find_kind(S.k[i]).into;
        return r;
    }();
    static constexpr Into into(int i) { return kInto.v[i]; }
    static constexpr int nslots()
    {
        int n = 0;
        for (int i = 0; i < nargs(); ++i)
            n += into(i) == Into::slot;
        return n;
    }
    static constexpr int area_arg()
    {
        int a = -1;
        for (int i = 0; i < nargs(); ++i)
            if (into(i) == Into::area)
                a = i;
        return a;
    }
    static constexpr bool handles()
    {
        for (int i = 0; i < nargs(); ++i)
            if (into(i) == Into::pointer)
                return true;
        return false;
    }
};

// f(i) for each argument i in order while it returns true; true when every call did. A fixed
// shape's calls are unrolled with i a constant.
template <class F> NRV_INLINE bool each_argument(const PlanShape &shape, F &&f)
{
    for (int i = 0; i < shape.nargs(); ++i)
        if (!f(i))
            return false;
    return true;
}

template <Signature S, class F> NRV_INLINE bool each_argument(const FixedShape<S> &, F &&f)
{
    return [&]<int... I>(std::integer_sequence<int, I...>) NRV_INLINE_LAMBDA {
        return (f(std::integral_constant<int, I>{}) && ...);
    }(std::make_integer_sequence<int, S.size()>{});
}

// Steps 2 to 4 in one pass for the common case: every argument is checked and, when it passes,
// converted into c. Acquires nothing and raises nothing; false as soon as an argument is refused,
// and the caller then raises through check(), which reports in the convention's order.
template <class Shape>
NRV_INLINE bool take_arguments(lua_State *L, const Shape &shape, wrap::Call &c, Handle **handles,
                               bool &area_given)
{
    const Plan &plan = shape.p;
    return each_argument(shape, [&](auto i) NRV_INLINE_LAMBDA {
        const int idx = i + 1;
        switch (shape.into(i)) {
        case Into::pointer:
            handles[i] = nullptr;
            c.ptr[i] = nullptr;
            if (lua_type(L, idx) != LUA_TNIL) {
                Handle *h = handle_in_set(L, idx, lua_upvalueindex(3));
                if (!h || h->type != plan.handle[i])
                    return false;
                handles[i] = h;
                c.ptr[i] = h->ptr;
            }
            break;
        case Into::number: {
            const lua_Number d = lua_tonumber(L, idx); // 0 for what is not a number
            if (d == 0 && !lua_isnumber(L, idx))
                return false;
            c.num[i] = to_int32(d);
            break;
        }
        case Into::text:
            c.len[i] = 0;
            c.str[i] = lua_tolstring(L, idx, &c.len[i]);
            if (!c.str[i] && !lua_isnil(L, idx))
                return false;
            break;
        case Into::area:
            // Only the length is taken here; the area itself is acquired once all have passed.
            area_given = lua_tolstring(L, idx, &c.area_size) != nullptr;
            if (!area_given && !lua_isnil(L, idx))
                return false;
            break;
        case Into::slot: break;
        }
        return true;
    });
}

// The output buffers into c (and s, when the call has no pool): after every check has passed.
// A buffer that cannot be made stays null, which the operations treat as absent.
template <class Shape>
NRV_INLINE void acquire_buffers(const Shape &shape, wrap::Call &c, Scratch &s, Pool *pool, bool area_given)
{
    for (int k = 0; k < shape.nslots(); ++k) {
        if (pool) {
            c.slot[k] = pool_slot(pool, k);
            pool->slot_wipe[k] = wrap::kSlotSize;
        } else {
            s.slot[k] = static_cast<char *>(std::calloc(wrap::kSlotSize, 1));
            c.slot[k] = s.slot[k];
        }
    }
    if (pool)
        pool->slots_used = shape.nslots();
    if (shape.area_arg() >= 0 && area_given) {
        const std::size_t n = c.area_size;
        // One spare zero byte past the area keeps text readers of it bounded.
        if (pool) {
            c.area = pool_area(pool, n + 1);
        } else {
            s.area = static_cast<char *>(std::calloc(n + 1, 1));
            s.area_bytes = n + 1;
            c.area = s.area;
        }
        c.area_size = c.area ? n : 0;
    }
}

// Step 5, with the length and area rules: no Lua calls in here. False when a rule refused the
// call (the operation did not run).
NRV_INLINE bool run(const wrap::Row &row, wrap::Call &c)
{
    bool refused = false;
    if (row.rules.len_arg >= 0) {
        int n = c.num[row.rules.len_arg];
        refused = n < 0 || static_cast<std::size_t>(n) > c.len[row.rules.text_arg];
    }
    if (!refused && c.area && row.rules.area_need)
        refused = row.rules.area_need(c) > c.area_size;
    if (refused) {
        c.status = NRVERR_INVALID_INPUT;
        return false;
    }
    row.invoke(c);
    return true;
}

// Step 6: the results in the row's order; returns how many. Whatever is still in s is wiped
// and freed by the caller, or by __gc should a push raise.
template <class Shape>
NRV_INLINE int push_results(lua_State *L, const Shape &shape, const wrap::Call &c, Scratch &s, Pool *pool,
                            bool ran)
{
    const wrap::Row &row = *shape.p.row;
    int pushed = 0;
    switch (row.ret) {
    case wrap::Ret::none: break;
    case wrap::Ret::status: lua_pushinteger(L, c.status); ++pushed; break;
    case wrap::Ret::size: lua_pushnumber(L, static_cast<lua_Number>(c.size)); ++pushed; break;
    case wrap::Ret::text: push_text_or_nil(L, c.text); ++pushed; break;
    case wrap::Ret::env:
        if (s.made_env)
            push_handle(L, &kEnvType, s.made_env);
        else
            lua_pushnil(L);
        s.made_env = nullptr; // the script holds it now
        ++pushed;
        break;
    case wrap::Ret::owned_text:
        if (s.owned)
            lua_pushlstring(L, s.owned, s.owned_bytes);
        else
            lua_pushnil(L);
        ++pushed;
        break;
    }
    for (int k = 0; k < row.nints; ++k, ++pushed)
        lua_pushinteger(L, c.outint[k]);
    for (int k = 0; k < shape.nslots(); ++k, ++pushed) {
        if (c.slot[k] == nullptr) {
            lua_pushnil(L);
            continue;
        }
        const std::size_t n = strnlen(c.slot[k], wrap::kSlotSize);
        if (pool)
            pool->slot_wipe[k] = n < wrap::kSlotSize ? n + 1 : wrap::kSlotSize;
        lua_pushlstring(L, c.slot[k], n);
    }
    if (shape.area_arg() >= 0) {
        const bool failed = !ran || (row.ret == wrap::Ret::status && c.status != 0 && !row.rules.partial_result);
        if (c.area && !failed && row.rules.area_result) {
            std::size_t n = row.rules.area_result(c);
            lua_pushlstring(L, c.area, n < c.area_size ? n : c.area_size);
        } else {
            lua_pushnil(L);
        }
        ++pushed;
    }
    return pushed;
}

// The results of the call record and the handle list start zeroed; under GCC's generic tuning
// that can be a rep stos, whose start-up costs more than the rest of a small call's dispatch,
// where a tuning for current x86 cores clears them with vector stores.
#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
#define NRV_DISPATCH_TUNING __attribute__((target("tune=znver3")))
#else
#define NRV_DISPATCH_TUNING
#endif

template <class Shape> NRV_DISPATCH_TUNING int dispatch(lua_State *L)
{
    const auto &plan = *static_cast<const Plan *>(lua_touserdata(L, lua_upvalueindex(1)));
    const Shape shape{plan};
    const wrap::Row &row = *plan.row;
    Pool *pool = plan.pool;
    wrap::Call c; // take_arguments fills what the row's kinds use; the results start zeroed
    Handle *handles[wrap::kMaxArgs] = {}; // set by take_arguments for every pointer argument
    bool area_given = false;
    if (lua_gettop(L) != shape.nargs() || !take_arguments(L, shape, c, handles, area_given)) {
        check(L, row, plan.nargs); // raises for whatever take_arguments refused
        // Not reached while the two agree; should they not, the call fails without the host.
        return luaL_error(L, "Error in %s: arguments refused", row.name);
    }

    // The pool is held from here until the last result is pushed.
    char frame_mark = 0;
    const auto here = reinterpret_cast<std::uintptr_t>(&frame_mark);
    if (pool->busy && here >= pool->holder) {
        pool_release_call(pool); // the holder was cut short
        pool->busy = false;
    }
    const bool pooled = !pool->busy;
    Scratch *s;
    if (pooled) {
        pool->busy = true;
        pool->holder = here;
        s = &pool->call;
    } else {
        s = push_scratch(L);
    }
    acquire_buffers(shape, c, *s, pooled ? pool : nullptr, area_given);
    const bool ran = run(row, c);
    for (int i = 0; shape.handles() && i < shape.nargs(); ++i)
        if (shape.into(i) == Into::pointer && c.clear_handle[i] && handles[i])
            handles[i]->ptr = nullptr;
    // What the operation handed over is the scratch's until it is pushed.
    s->made_env = c.env_result;
    if (c.owned) {
        s->owned = c.owned;
        s->owned_bytes = std::strlen(c.owned);
    }

    const int pushed = push_results(L, shape, c, *s, pooled ? pool : nullptr, ran);
    if (pooled) {
        pool_release_call(pool);
        pool->busy = false;
    } else {
        scratch_release(s);
    }
    return pushed;
}

// The signatures with a dispatch of their own (rows.cpp: the short hashes and digests, the
// environment's small calls, base64); every other row takes the plan-driven one.
struct FixedDispatch {
    const char *kinds;
    lua_CFunction fn;
};
constexpr FixedDispatch kFixedDispatch[] = {
    {"cis", &dispatch<FixedShape<"cis">>},   {"ciwi", &dispatch<FixedShape<"ciwi">>},
    {"cwi", &dispatch<FixedShape<"cwi">>},   {"tiwp", &dispatch<FixedShape<"tiwp">>},
    {"ei", &dispatch<FixedShape<"ei">>},     {"eis", &dispatch<FixedShape<"eis">>},
    {"e", &dispatch<FixedShape<"e">>},       {"i", &dispatch<FixedShape<"i">>},
    {"t", &dispatch<FixedShape<"t">>},       {"etiwi", &dispatch<FixedShape<"etiwi">>},
};

lua_CFunction dispatch_for(const wrap::Row &row)
{
    for (const FixedDispatch &f : kFixedDispatch)
        if (std::strcmp(f.kinds, row.kinds) == 0)
            return f.fn;
    return &dispatch<PlanShape>;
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

// Sets a function for every row into the table on top of the stack. One pool per table,
// shared by its functions as their second upvalue.
void install_rows(lua_State *L, const wrap::Row *rows)
{
    auto *pool = static_cast<Pool *>(lua_newuserdata(L, sizeof(Pool)));
    std::memset(pool, 0, sizeof(Pool));
    lua_newtable(L);
    lua_pushcfunction(L, pool_gc);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    const int pool_idx = lua_gettop(L);
    for (const wrap::Row *row = rows; row->name; ++row) {
        plan_row(*static_cast<Plan *>(lua_newuserdata(L, sizeof(Plan))), *row, pool);
        lua_pushvalue(L, pool_idx); // kept only so that the pool outlives every function
        lua_pushlightuserdata(L, &kHandleSetKey);
        lua_rawget(L, LUA_REGISTRYINDEX);
        lua_pushcclosure(L, dispatch_for(*row), 3);
        lua_setfield(L, -3, row->name);
    }
    lua_pop(L, 1); // the pool lives on in the upvalues
}

} // namespace

bool wrap::env_argument(lua_State *L, int idx, NRVENV **env)
{
    *env = nullptr;
    if (lua_isnoneornil(L, idx))
        return true;
    Handle *h = to_handle(L, idx);
    if (h == nullptr || h->type != &kEnvType)
        return false;
    *env = static_cast<NRVENV *>(h->ptr);
    return true;
}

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
    install_rows(L, wrap::kRows);
    lua_pushvalue(L, -1);
    lua_setfield(L, -3, "zazurade");
    return 1;
}

// zazurade.sizes: the byte counts of the areas that nrv_b64_encode, nrv_b64_decode and
// nrv_exd_bstream fill, under the names they have in norva.h and with the same argument checks
// as the module's functions; the zazurade table itself stays as it is. Lua's loader finds
// luaopen_zazurade_sizes in the same shared object.
extern "C" NRV_MODULE_EXPORT int luaopen_zazurade_sizes(lua_State *L)
{
    register_internals(L);
    lua_newtable(L);
    install_rows(L, wrap::kSizeRows);
    return 1;
}
