// The Lua calling convention as data: one Row per exposed function, one generic path that
// performs the count, kind and handle-type checks, converts the arguments, calls the operation
// once through the row's thunk and pushes the results.
//
// Adding a function is adding a Row to rows.cpp. Argument kinds, one letter per Lua argument:
//   e  env     environment handle or nil          -> c.ptr[i] (NRVENV *, null for nil)
//   r  envref  pointer-to-environment handle or nil -> c.ptr[i]
//   b  bytes   pointer-to-bytes handle or nil     -> c.ptr[i]
//   p  intref  pointer-to-int handle or nil       -> c.ptr[i]
//   i  int     number or numeric string           -> c.num[i], truncated toward zero,
//                                                     -2147483648 outside the 32-bit range
//   c  ctext   string, number or nil              -> c.str[i] (zero-terminated, null for nil),
//   t  text    (same as ctext)                        c.len[i] its byte length
//   w  wbuf    string, number or nil: a writable area sized by the string's length
//              -> c.area (private, zero-filled, never the host's string; null for nil)
//   s  slot    not examined                       -> c.slot[k], a 2048-byte output text
//              (the operation writes a text and nothing past its terminator: the binding wipes
//              a slot only that far)
//
// Results are pushed in this order: the operation's own return value (per Row::ret), then
// Row::nints output integers c.outint[0..], then the slot texts in slot order, then, for a row
// with a wbuf, the area's output (Rules::area_result bytes; nil when the area was nil, refused, or
// the operation failed, unless Rules::partial_result: an operation that reports what it wrote
// before failing hands that back).
//
// Length rule (Rules::len_arg): the length argument must lie in 0..#text of Rules::text_arg.
// Area rule (Rules::area_need): the operation's largest output must fit the area. A call breaking
// either rule never reaches the operation: a row returning a status gives NRVERR_INVALID_INPUT
// (its slots come back empty and its area result nil); a row without status returns nil for
// its area.
#ifndef WRAP_BINDING_H
#define WRAP_BINDING_H

#include <cstddef>
#include <cstdint>

#include "norva.h"

struct lua_State;

// The entry points of the module and its submodules are the only exported symbols.
#if defined(_WIN32)
#define NRV_MODULE_EXPORT __declspec(dllexport)
#else
#define NRV_MODULE_EXPORT __attribute__((visibility("default")))
#endif

namespace wrap {

constexpr int kMaxArgs = 8;
constexpr int kMaxSlots = 4;
constexpr int kMaxInts = 4;
constexpr std::size_t kSlotSize = 2048;

enum class Ret : std::uint8_t {
    none,       // the operation returns nothing
    status,     // an int (status or other int result)
    text,       // const char * owned by the library; nil when null
    env,        // NRVENV *: a new environment handle, nil when null
    owned_text, // char * from malloc that the binding frees after copying; nil when null
    size,       // a size_t, pushed as a number
};

// The arguments are left uninitialised: the dispatch writes, for each argument i, the members
// its kind names (above) and for each slot k < the row's slot count slot[k], and a thunk reads
// nothing else. Clearing the whole record on every call cost more than a small call's checks.
struct Call {
    void *ptr[kMaxArgs];
    int num[kMaxArgs];
    const char *str[kMaxArgs];
    std::size_t len[kMaxArgs];

    char *slot[kMaxSlots];
    int outint[kMaxInts] = {};
    char *area = nullptr;
    std::size_t area_size = 0;

    // Set by the thunk.
    int status = 0;
    std::size_t size = 0;
    const char *text = nullptr;
    NRVENV *env_result = nullptr;
    char *owned = nullptr;
    bool clear_handle[kMaxArgs] = {}; // set to make handle argument i read as null afterwards

    NRVENV *env(int i) const { return static_cast<NRVENV *>(ptr[i]); }
    NRVENV **envref(int i) const { return static_cast<NRVENV **>(ptr[i]); }
    unsigned char *bytes(int i) const { return static_cast<unsigned char *>(ptr[i]); }
    int *intref(int i) const { return static_cast<int *>(ptr[i]); }
};

// The optional checks of a row, given by designated initialisers ({.text_arg = 0, .len_arg = 1}).
struct Rules {
    std::int8_t text_arg = -1; // with len_arg: the length rule
    std::int8_t len_arg = -1;
    std::size_t (*area_need)(const Call &) = nullptr;   // wbuf rows: bytes written, terminator included
    std::size_t (*area_result)(const Call &) = nullptr; // wbuf rows: bytes handed back after the call
    bool partial_result = false; // the area result comes back also when the status is a failure
};

struct Row {
    const char *name;
    const char *kinds;
    Ret ret;
    std::uint8_t nints;
    void (*invoke)(Call &);
    Rules rules = {};
};

// The table of exposed functions, ended by a row with a null name; and the rows of the
// zazurade.sizes submodule, the same way.
extern const Row kRows[];
extern const Row kSizeRows[];

// For the module's submodules: true when the value at idx is one of our environment handles
// (*env then holds its pointer, null after release) or nil (*env null). Raises nothing.
bool env_argument(lua_State *L, int idx, NRVENV **env);

} // namespace wrap

#endif
