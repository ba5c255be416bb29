// The Lua binding as a script sees it. Every input is turned into a small Lua program that
// creates environments and calls module functions (and those of zazurade.sizes) with arguments
// of every kind, right and wrong. The program itself checks the convention: a call either
// returns (a status row giving a catalogue code or 99999) or raises the binding's own message.
//
// One interpreter state serves the whole run, as one serves a host's whole life: each input
// starts from empty handle and text tables and a scratch directory holding only the fixture
// files, and releases every environment it made.
//
// Fuzz bytes only ever become quoted string literals, never code. Paths come from a fixed table
// of names inside the scratch directory, so no run writes outside it.
//
// FUZZ_PRINT_SCRIPT=1 prints each generated program on stderr (to turn a finding into a test).
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
int luaopen_zazurade(lua_State *L);
int luaopen_zazurade_sizes(lua_State *L);
}

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_util.h"
#include "norva.h"
#include "wrap/binding.h"

namespace {

// Argument positions (from 1) that name files or directories.
struct PathArgs {
    const char *name;
    int pos[3];
};
constexpr PathArgs kPathArgs[] = {
    {"nrv_hash_file", {1}},
    {"nrv_st_encode", {1, 3}},
    {"nrv_st_decode", {1, 2}},
    {"nrv_gen_keypair", {3}},
    {"nrv_write_keypair", {2, 3}},
    {"nrv_write_keypair_carr", {2, 3}},
    {"nrv_read_public_key", {2}},
    {"nrv_read_private_key", {2}},
    {"nrv_write_secretmsg", {3}},
};

// Rows known not to touch files; fuzz strings reach them unchanged. Every other row gets
// strings with '/' and leading dots defused, so an unknown new row cannot escape the scratch
// directory either.
constexpr const char *kNoFileRows[] = {
    "nrv_b64_encode", "nrv_b64_decode", "nrv_get_hash16", "nrv_get_hash12", "nrv_get_hash8",
    "nrv_get_sha", "nrv_exd_bstream", "nrv_load_public_key", "nrv_load_private_key",
};

// Key sizes for the rows that generate keys: kept small so an input runs in well under a
// second, with the boundary cases and a few refusals.
struct SizeArg {
    const char *name;
    int pos;
};
constexpr SizeArg kKeySizeArgs[] = {
    {"nrv_create_env", 1}, {"nrv_new_keypair", 2}, {"nrv_gen_keypair", 1}, {"nrv_gen_keypair_ecp", 1},
};
constexpr const char *kKeySizes[] = {"784", "800", "801", "783", "0", "-1", "512"};
// The key pair command only with sizes it refuses: the pair it would make is nrv_new_keypair's
// (100 ms here), and its files are the key writers' that the other rows reach; what the binding
// does with its arguments is the same either way.
constexpr const char *kGenKeySizes[] = {"783", "512", "100", "1"};

constexpr const char *kPaths[] = {
    "'cover.bmp'", "'small.bmp'", "'out.bmp'", "'k_public.key'", "'k_private.key'", "'msg.txt'",
    "'kdir'", "'nodir/x/y'", "''", "'.'", "'text.txt'", "nil", "string.rep('p', 3000)",
};

constexpr const char *kNumbers[] = {
    "0", "1", "-1", "2", "2.9", "-2.9", "0/0", "1/0", "-1/0", "2147483647", "-2147483648",
    "2147483648", "4294967297", "1e300", "-1e300", "'12'", "' 0x10 '", "3", "4", "8", "16",
    "32", "64", "65", "160", "224", "256", "384", "512", "1023", "1024", "1025", "2048",
    "65537",
};

constexpr const char *kOthers[] = {
    "nil", "true", "false", "{}", "print", "io.stdout", "coroutine.create(function() end)",
    "newproxy and newproxy() or nil",
};

constexpr int kAreaSizes[] = {0, 1, 3, 4, 5, 8, 21, 33, 41, 65, 129, 200, 345, 513, 1000, 2049, 4097};

bool in_list(const char *name, const char *const *list, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (std::strcmp(name, list[i]) == 0)
            return true;
    return false;
}

bool is_path_arg(const char *name, int pos)
{
    for (const auto &p : kPathArgs)
        if (std::strcmp(p.name, name) == 0)
            for (int q : p.pos)
                if (q == pos)
                    return true;
    return false;
}

bool is_size_arg(const char *name, int pos)
{
    for (const auto &s : kKeySizeArgs)
        if (std::strcmp(s.name, name) == 0 && s.pos == pos)
            return true;
    return false;
}

bool generates_keys(const char *name)
{
    return std::strcmp(name, "nrv_new_keypair") == 0 || std::strcmp(name, "nrv_gen_keypair") == 0 ||
           std::strcmp(name, "nrv_gen_keypair_ecp") == 0;
}

std::string quote(const std::string &bytes)
{
    std::string out = "\"";
    for (unsigned char ch : bytes) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\%d", ch);
        out += buf;
    }
    return out + "\"";
}

class ScriptBuilder {
public:
    explicit ScriptBuilder(FuzzedDataProvider &in) : in_(in) {}

    std::string build()
    {
        std::vector<const wrap::Row *> rows;
        for (const wrap::Row *table : {wrap::kRows, wrap::kSizeRows})
            for (const wrap::Row *r = table; r->name; ++r)
                rows.push_back(r);
        out_.clear();
        for (int step = 0; step < 24 && in_.remaining_bytes() > 0; ++step) {
            size_t pick = in_.ConsumeIntegralInRange<size_t>(0, rows.size() - 1);
            // Key generation costs a thousand times any other call (100 ms under the sanitizers):
            // keep 255 in 256 out, so that an input takes well under a millisecond on average. A
            // row kept out gives way to the next row that generates nothing.
            if (generates_keys(rows[pick]->name) && in_.ConsumeIntegral<uint8_t>() != 0)
                while (generates_keys(rows[pick]->name))
                    pick = (pick + 1) % rows.size();
            const wrap::Row &row = *rows[pick];
            const int want = static_cast<int>(std::strlen(row.kinds));
            const uint8_t shape = in_.ConsumeIntegral<uint8_t>();
            int nargs = want;
            if (shape < 12)
                nargs = shape % 2 ? want + 1 : (want > 0 ? want - 1 : 0);
            const bool typed = shape >= 40;
            out_ += "call('" + std::string(row.name) + "'";
            for (int i = 0; i < nargs; ++i) {
                const char kind = i < want ? row.kinds[i] : 'x';
                // Key sizes always come from their table: a stray 0 would mean 2048 bits.
                const bool size_arg = i < want && is_size_arg(row.name, i + 1);
                out_ += ", " + (typed || size_arg ? argument(row, kind, i + 1) : any_value());
            }
            out_ += ")\n";
        }
        return out_;
    }

private:
    std::string pick(const char *const *list, size_t n)
    {
        return list[in_.ConsumeIntegralInRange<size_t>(0, n - 1)];
    }

    std::string fuzz_string(const wrap::Row &row, size_t max_len)
    {
        std::string s = in_.ConsumeRandomLengthString(max_len);
        if (!in_list(row.name, kNoFileRows, std::size(kNoFileRows)))
            for (size_t i = 0; i < s.size(); ++i)
                if (s[i] == '/' || (i == 0 && s[i] == '.'))
                    s[i] = '_';
        return quote(s);
    }

    std::string handle()
    {
        return "H[" + std::to_string(in_.ConsumeIntegralInRange<int>(1, 4)) + "]";
    }

    std::string saved_text()
    {
        return "S[" + std::to_string(in_.ConsumeIntegralInRange<int>(1, 8)) + "]";
    }

    std::string any_value()
    {
        switch (in_.ConsumeIntegralInRange<int>(0, 4)) {
        case 0: return pick(kNumbers, std::size(kNumbers));
        case 1: return pick(kOthers, std::size(kOthers));
        case 2: return handle();
        case 3: return quote(in_.ConsumeRandomLengthString(16));
        default: return saved_text();
        }
    }

    std::string argument(const wrap::Row &row, char kind, int pos)
    {
        const uint8_t how = in_.ConsumeIntegral<uint8_t>();
        if (how < 8 && !is_size_arg(row.name, pos))
            return any_value();
        switch (kind) {
        case 'e':
            return how < 40 ? "nil" : handle();
        case 'r': case 'b': case 'p':
            return how < 24 ? handle() : "nil";
        case 'i':
            if (is_size_arg(row.name, pos)) {
                if (std::strcmp(row.name, "nrv_gen_keypair") == 0)
                    return pick(kGenKeySizes, std::size(kGenKeySizes));
                return pick(kKeySizes, std::size(kKeySizes));
            }
            if (how < 64)
                return std::to_string(in_.ConsumeIntegral<int32_t>());
            return pick(kNumbers, std::size(kNumbers));
        case 'c': case 't':
            if (is_path_arg(row.name, pos))
                return pick(kPaths, std::size(kPaths));
            if (how < 48)
                return saved_text();
            if (how < 56)
                return pick(kNumbers, std::size(kNumbers));
            if (how < 60)
                return "nil";
            if (how < 62)
                return "string.rep('A', 100000)";
            return fuzz_string(row, how < 200 ? 64 : 3000);
        case 'w':
            if (how < 24)
                return "nil";
            if (how < 32)
                return fuzz_string(row, 64);
            return "string.rep('\\0', " +
                   std::to_string(kAreaSizes[in_.ConsumeIntegralInRange<size_t>(0, std::size(kAreaSizes) - 1)]) +
                   ")";
        default: // slot, or an argument past the row's count
            return how < 128 ? "nil" : any_value();
        }
    }

    FuzzedDataProvider &in_;
    std::string out_;
};

// Run once: call() runs one function under pcall, checks what came back, keeps handles and
// texts for later calls of the same input. Each input's program begins with kFresh and ends
// with kEpilogue, which releases every environment it made.
constexpr const char *kPrelude = R"lua(local z, sizes = zazurade, ...
local status_rows = select(2, ...)
local function fail(why) fuzz_fail(why) end
function call(name, ...)
  local f = z[name] or sizes[name]
  local r = {pcall(f, ...)}
  if not r[1] then
    local msg = r[2]
    if type(msg) ~= "string" or not msg:find("Error in " .. name, 1, true) then
      fail(name .. " raised a foreign error: " .. tostring(msg))
    end
    return
  end
  if status_rows[name] then
    local s = r[2]
    if type(s) ~= "number" or (s ~= 99999 and z.nrv_errmacro(nil, s) == "Invalid error code") then
      fail(name .. " returned a status outside the catalogue: " .. tostring(s))
    end
  end
  for i = 2, table.maxn(r) do
    local v = r[i]
    if type(v) == "userdata" then
      ALL[#ALL + 1] = v
      if #H < 4 then H[#H + 1] = v end
    end
    if type(v) == "string" and #v < 5000 then S[(#S % 8) + 1] = v end
  end
end
)lua";

constexpr const char *kFresh = "H, S, ALL = {}, {}, {}\n";


constexpr const char *kEpilogue = R"lua(
for _, h in ipairs(ALL) do
  if swig_type(h) == "struct NRVENV *|pNRVENV" then zazurade.nrv_delete_env(h) end
end
H, S, ALL = nil, nil, nil
)lua";

int fuzz_fail(lua_State *L)
{
    fuzz::fail(luaL_optstring(L, 1, "?"));
}

// Functions whose first result is a status of the catalogue.
bool returns_status(const wrap::Row &row)
{
    return row.ret == wrap::Ret::status && std::strcmp(row.name, "nrv_keys_loaded") != 0;
}

void make_fixture_files()
{
    // A 4 x 4 pixel 24-bit cover (102 bytes) and a larger 16 x 16 one, plus a text file.
    auto bmp = [](const char *path, int w, int h) {
        const int row = (w * 3 + 3) / 4 * 4;
        std::string b(54 + row * h, '\0');
        auto put32 = [&](int at, uint32_t v) {
            for (int k = 0; k < 4; ++k)
                b[at + k] = static_cast<char>(v >> (8 * k));
        };
        b[0] = 'B';
        b[1] = 'M';
        put32(2, static_cast<uint32_t>(b.size()));
        put32(10, 54);
        put32(14, 40);
        put32(18, static_cast<uint32_t>(w));
        put32(22, static_cast<uint32_t>(h));
        b[26] = 1;
        b[28] = 24;
        for (size_t i = 54; i < b.size(); ++i)
            b[i] = static_cast<char>(i * 37);
        fuzz::write_file(path, b.data(), b.size());
    };
    bmp("cover.bmp", 16, 16);
    bmp("small.bmp", 4, 4);
    const char text[] = "line one\nline two\n";
    fuzz::write_file("text.txt", text, sizeof text - 1);
}

lua_State *g_state = nullptr;

// Empties the scratch directory (what the previous input wrote there) and puts the fixtures
// back, so that every input meets the same files.
void fresh_scratch()
{
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(".", ec))
        std::filesystem::remove_all(entry.path(), ec);
    make_fixture_files();
}

void open_state()
{
    lua_State *L = luaL_newstate();
    fuzz::check(L != nullptr, "lua state");
    luaL_openlibs(L);
    lua_pushcfunction(L, luaopen_zazurade);
    lua_call(L, 0, 0);
    lua_register(L, "fuzz_fail", fuzz_fail);
    if (luaL_loadbuffer(L, kPrelude, std::strlen(kPrelude), "=prelude") != 0)
        fuzz::fail(lua_tostring(L, -1));
    lua_pushcfunction(L, luaopen_zazurade_sizes);
    lua_call(L, 0, 1);
    lua_newtable(L);
    for (const wrap::Row *table : {wrap::kRows, wrap::kSizeRows}) {
        for (const wrap::Row *r = table; r->name; ++r) {
            if (returns_status(*r)) {
                lua_pushboolean(L, 1);
                lua_setfield(L, -2, r->name);
            }
        }
    }
    if (lua_pcall(L, 2, 0, 0) != 0)
        fuzz::fail(lua_tostring(L, -1));
    g_state = L;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::enter_scratch_dir();
    // The key pair command prints progress lines; keep the fuzzer's output readable.
    if (!std::freopen("/dev/null", "w", stdout))
        fuzz::fail("redirecting stdout");
    open_state();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const std::string body = ScriptBuilder(in).build();
    static const bool print = std::getenv("FUZZ_PRINT_SCRIPT") != nullptr;
    if (print)
        std::fprintf(stderr, "---- script\n%s%s%s%s", kPrelude, kFresh, body.c_str(), kEpilogue);

    fresh_scratch();
    lua_State *L = g_state;
    const std::string chunk = std::string(kFresh) + body + kEpilogue;
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=fuzz") != 0)
        fuzz::fail(lua_tostring(L, -1));
    if (lua_pcall(L, 0, 0, 0) != 0)
        fuzz::fail(lua_tostring(L, -1));
    // What the input left behind (its strings, the handles it released) goes now, not later.
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}
