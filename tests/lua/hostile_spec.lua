-- Hostile input through the Lua binding: wrong counts and kinds, extreme numbers, huge and
-- negative lengths, embedded zeros, nil texts, released handles and strings of 10 MB. Every call
-- either raises the binding's own message or returns values of its row's shape (a status of the
-- catalogue, text or nil), and the host keeps running.
local z = require "zazurade"
local sizes = require "zazurade.sizes"
local h = testhelp
local lfs = require "lfs"

-- Memcheck runs use 1 MB strings: the point is their size, not the seconds they cost there.
local BIG = (os.getenv("NORVA_VALGRIND") and 1 or 10) * 1024 * 1024
local big_text = string.rep("A", BIG)
local big_area = string.rep("\0", BIG)

-- Kind letters as in the binding: e env, r envref, b bytes, p intref, i int, c/t text, w area,
-- s slot. ret: what the first results are ("status", "text", "none", "env" = handle then status,
-- "text_status", "int", "size" = a byte count).
local SIG = {
  nrv_create_env = {"ii", "env"},
  nrv_free_env = {"r", "status"},
  nrv_delete_env = {"e", "status"},
  nrv_set_lasterr = {"ei", "none"},
  nrv_errctx = {"e", "text"},
  nrv_errmacro = {"ei", "text"},
  nrv_errmsg = {"ei", "text"},
  nrv_get_errmsg = {"eis", "status"},
  nrv_get_verkey = {"s", "status"},
  nrv_get_verstr = {"s", "status"},
  nrv_gen_rkey = {"eiiis", "status"},
  nrv_gen_uuid = {"eis", "status"},
  nrv_gen_product_id = {"eis", "status"},
  nrv_base16 = {"bi", "text"},
  nrv_b64_encode = {"tiwp", "none"},
  nrv_b64_decode = {"tiwp", "none"},
  nrv_b64_encode_size = {"i", "size"},
  nrv_b64_decode_size = {"t", "size"},
  nrv_get_hash16 = {"cis", "status"},
  nrv_get_hash12 = {"cis", "status"},
  nrv_get_hash8 = {"cis", "status"},
  nrv_get_sha = {"ciwi", "status"},
  nrv_hash_file = {"cwi", "status"},
  nrv_st_encode = {"ttt", "status"},
  nrv_st_decode = {"tt", "text_status"},
  nrv_new_keypair = {"ei", "status"},
  nrv_gen_keypair = {"iic", "status"},
  nrv_get_keypair = {"esss", "status"},
  nrv_keys_loaded = {"e", "int"},
  nrv_write_keypair = {"ecc", "status"},
  nrv_write_keypair_carr = {"ecc", "status"},
  nrv_read_public_key = {"ec", "status"},
  nrv_read_private_key = {"ec", "status"},
  nrv_load_public_key = {"ec", "status"},
  nrv_load_private_key = {"ecc", "status"},
  nrv_parse_keypair = {"e", "status"},
  nrv_set_rsa_dir = {"ei", "status"},
  nrv_exd_bstream = {"etiwi", "status"},
  nrv_exd_bstream_size = {"etii", "size"},
  nrv_write_secretmsg = {"ecc", "status"},
  nrv_gen_keypair_ecp = {"ii", "status"},
}

-- The two stand-alone key commands generate keys in the working directory for most sizes; they
-- get their own cases below instead of the sweep.
local COMMANDS = {nrv_gen_keypair = true, nrv_gen_keypair_ecp = true}

-- Integer positions that are key sizes: only values that are refused quickly are swept there.
local KEY_SIZE = {nrv_create_env = {[1] = true}, nrv_new_keypair = {[2] = true}}

local INTS = {0, 1, -1, 2, 2.9, -2.9, "12", " 7 ", 2147483647, -2147483648, 2147483648,
              2 ^ 40, -2 ^ 40, 1e300, -1e300, 0 / 0, 1 / 0, -1 / 0}
local SMALL_SIZES = {0, -1, 1, 783, -2147483648, 2 ^ 40, 0 / 0, -1 / 0, 2.9}
local TEXTS = {n = 8, nil, "", "\0", "a\0b", "\255\254\253", 12345, 1e300, big_text}
local AREAS = {n = 5, nil, "", "x", string.rep("\0", 4096), big_area}

local unpack = unpack or table.unpack

local function is_status(s)
  return type(s) == "number" and (s == 99999 or z.nrv_errmacro(nil, s) ~= "Invalid error code")
end

local function is_env(v)
  return type(v) == "userdata" and swig_type(v) == "struct NRVENV *|pNRVENV"
end

-- The function of that name: the module's, or the size submodule's.
local function fn(name) return z[name] or sizes[name] end

-- Calls name(...) and checks the outcome; returns "raised" or "returned" and the results.
local function call(name, n, ...)
  local args = {...}
  local r = {pcall(fn(name), unpack(args, 1, n))}
  local where = name .. "(" .. n .. " args)"
  if not r[1] then
    local msg = r[2]
    assert(type(msg) == "string", where .. " raised a non-string")
    assert(msg:find("Error in " .. name .. " ", 1, true), where .. " raised a foreign error: " .. msg)
    assert(msg:find("expected %d+%.%.%d+ args, got %d+$") or msg:find("%(arg %d+%), expected '.-' got '.-'$"),
           where .. " raised an unexpected message: " .. msg)
    return "raised", msg
  end
  local ret = SIG[name][2]
  if ret == "status" then
    assert(is_status(r[2]), where .. " returned a status outside the catalogue: " .. tostring(r[2]))
  elseif ret == "text" then
    assert(r[2] == nil or type(r[2]) == "string", where .. " returned a " .. type(r[2]))
  elseif ret == "text_status" then
    assert(r[2] == nil or type(r[2]) == "string", where .. " returned a " .. type(r[2]))
    assert(is_status(r[3]), where .. " returned a status outside the catalogue: " .. tostring(r[3]))
  elseif ret == "env" then
    assert(r[2] == nil or is_env(r[2]), where .. " returned a " .. type(r[2]))
    assert(is_status(r[3]), where .. " returned a status outside the catalogue: " .. tostring(r[3]))
    if r[2] then z.nrv_delete_env(r[2]) end
  elseif ret == "int" then
    assert(type(r[2]) == "number" and r[2] >= 0 and r[2] <= 3, where .. " returned " .. tostring(r[2]))
  elseif ret == "size" then
    assert(type(r[2]) == "number" and r[2] >= 0 and r[2] == math.floor(r[2]),
           where .. " returned " .. tostring(r[2]))
  end
  return "returned", select(2, unpack(r, 1, table.maxn(r)))
end

local function present(name) return type(fn(name)) == "function" end

local function names()
  local list = {}
  for name in pairs(SIG) do
    if present(name) then list[#list + 1] = name end
  end
  table.sort(list)
  return list
end

local scratch, home

local function new_env(bits)
  local env, status = z.nrv_create_env(bits or 784, 0)
  assert.are.equal(0, status)
  return env
end

-- Values that every kind accepts without raising; the first is the neutral one used while
-- another position is being varied.
local function passing_values(name, pos, kind, env)
  if kind == "e" then
    local values = {env}
    if present("nrv_create_env") then
      local released = new_env()
      z.nrv_delete_env(released)
      values[#values + 1] = released
    end
    values[#values + 1] = nil
    return values, 3
  elseif kind == "r" or kind == "b" or kind == "p" then
    return {nil}, 1
  elseif kind == "i" then
    if KEY_SIZE[name] and KEY_SIZE[name][pos] then return SMALL_SIZES, #SMALL_SIZES end
    return INTS, #INTS
  elseif kind == "c" or kind == "t" then
    return TEXTS, TEXTS.n
  elseif kind == "w" then
    local a = {string.rep("\0", 4096)}
    for i = 1, AREAS.n do a[i + 1] = AREAS[i] end
    return a, AREAS.n + 1
  else
    return {nil, {}, big_text, print}, 4
  end
end

local WRONG = {
  e = {{}, 1, "env", io.stdout, print}, r = {{}, 1, "x", io.stdout, true},
  b = {{}, 0, "x", io.stdout}, p = {{}, 0, "x", io.stdout},
  i = {nil, {}, "abc", true, print, io.stdout, "", "0x"},
  c = {{}, true, print, io.stdout, coroutine.create(function() end)},
}
WRONG.t, WRONG.w = WRONG.c, WRONG.c

describe("hostile calls", function()
  local env

  setup(function()
    home = lfs.currentdir()
    scratch = h.tmpdir()
    assert(lfs.chdir(scratch))
    if present("nrv_create_env") then env = new_env() end
  end)

  teardown(function()
    if env then z.nrv_delete_env(env) end
    lfs.chdir(home)
    h.rmtree(scratch)
  end)

  it("name every function of the module and of its size submodule", function()
    for _, t in ipairs({z, sizes}) do
      for name, v in pairs(t) do
        if type(v) == "function" then
          assert.is_truthy(SIG[name], name .. " has no signature in this spec")
        end
      end
    end
  end)

  it("raise the count message for every wrong number of arguments", function()
    for _, name in ipairs(names()) do
      local n = #SIG[name][1]
      for _, k in ipairs({0, n - 1, n + 1, n + 4}) do
        if k >= 0 and k ~= n then
          local how, msg = call(name, k, nil, nil, nil, nil, nil, nil, nil, nil, nil)
          assert.are.equal("raised", how, name .. " with " .. k .. " arguments")
          assert.matches("expected " .. n .. "%.%." .. n .. " args, got " .. k .. "$", msg)
        end
      end
    end
  end)

  it("raise the kind message for every argument of a wrong kind", function()
    for _, name in ipairs(names()) do
      local kinds = SIG[name][1]
      for pos = 1, #kinds do
        local kind = kinds:sub(pos, pos)
        for _, bad in pairs(WRONG[kind] or {}) do
          local args = {}
          for i = 1, #kinds do
            local k = kinds:sub(i, i)
            args[i] = (k == "i") and 0 or nil
          end
          args[pos] = bad
          local how, msg = call(name, #kinds, unpack(args, 1, #kinds))
          assert.are.equal("raised", how, name .. " arg " .. pos .. " = " .. tostring(bad))
          assert.matches("%(arg " .. pos .. "%)", msg)
        end
        if kind == "i" then
          -- nil is no number: raised before anything else is looked at
          local args = {}
          for i = 1, #kinds do args[i] = kinds:sub(i, i) == "i" and 0 or nil end
          args[pos] = nil
          assert.are.equal("raised", (call(name, #kinds, unpack(args, 1, #kinds))))
        end
      end
    end
  end)

  it("return row-shaped results for extreme values of every accepted kind", function()
    for _, name in ipairs(names()) do
      if not COMMANDS[name] then
        local kinds = SIG[name][1]
        local neutral = {}
        for pos = 1, #kinds do
          local values = passing_values(name, pos, kinds:sub(pos, pos), env)
          neutral[pos] = values[1]
        end
        for pos = 1, #kinds do
          local values, count = passing_values(name, pos, kinds:sub(pos, pos), env)
          for i = 1, count do
            local args = {unpack(neutral, 1, #kinds)}
            args[pos] = values[i]
            local how, msg = call(name, #kinds, unpack(args, 1, #kinds))
            assert.are.equal("returned", how, name .. " arg " .. pos .. ": " .. tostring(msg))
          end
        end
      end
    end
  end)

  it("refuse lengths outside the text without reading past it", function()
    local pairs_of = {
      {"nrv_b64_encode", function(s, n) return z.nrv_b64_encode(s, n, string.rep("\0", 64), nil) end},
      {"nrv_get_hash16", function(s, n) return z.nrv_get_hash16(s, n, nil) end},
      {"nrv_get_hash12", function(s, n) return z.nrv_get_hash12(s, n, nil) end},
      {"nrv_get_hash8", function(s, n) return z.nrv_get_hash8(s, n, nil) end},
      {"nrv_get_sha", function(s, n) return z.nrv_get_sha(s, n, string.rep("\0", 129), 256) end},
    }
    for _, case in ipairs(pairs_of) do
      if present(case[1]) then
        for _, n in ipairs({-1, -2147483648, 4, 5, 2147483647, 1e300, 0 / 0}) do
          local first, second = case[2]("a\0c", n)
          if case[1] == "nrv_get_sha" and (n < 0 or n ~= n or n > 2147483647) then
            -- a length of 0 or less hashes the empty text
            local _, empty = case[2]("", 0)
            assert.are.equal(0, first)
            assert.are.equal(empty, second)
          elseif case[1] == "nrv_b64_encode" then
            assert.is_nil(first, case[1] .. " length " .. tostring(n))
          else
            assert.are.equal(z.NRVERR_INVALID_INPUT, first, case[1] .. " length " .. tostring(n))
            assert.is_true(second == nil or second == "", case[1] .. " gave output for a refused length")
          end
        end
      end
    end
    if present("nrv_exd_bstream") and env then
      for _, n in ipairs({-1, -2147483648, 4, 2147483647}) do
        local status, len, out = z.nrv_exd_bstream(env, "a\0c", n, string.rep("\0", 4096), 0)
        assert.are.equal(z.NRVERR_INVALID_INPUT, status)
        assert.is_nil(out)
      end
    end
  end)

  it("read the whole length of a text with zeros inside", function()
    if not present("nrv_get_hash16") then return end
    local _, whole = z.nrv_get_hash16("a\0b", 3, nil)
    local _, cut = z.nrv_get_hash16("a", 1, nil)
    local _, other = z.nrv_get_hash16("a\0c", 3, nil)
    assert.are_not.equal(whole, cut)
    assert.are_not.equal(whole, other)
  end)

  it("treat a released environment handle as no environment", function()
    if not present("nrv_create_env") then return end
    local released = new_env()
    assert.are.equal(0, z.nrv_delete_env(released))
    assert.are.equal(0, z.nrv_delete_env(released))
    for _, name in ipairs(names()) do
      local kinds = SIG[name][1]
      if kinds:sub(1, 1) == "e" and name ~= "nrv_delete_env" and not COMMANDS[name] then
        local args = {}
        for i = 2, #kinds do
          local k = kinds:sub(i, i)
          args[i] = (k == "i") and 1 or (k == "w") and string.rep("\0", 256) or nil
        end
        args[1] = nil
        local expect = {call(name, #kinds, unpack(args, 1, #kinds))}
        args[1] = released
        local got = {call(name, #kinds, unpack(args, 1, #kinds))}
        assert.are.same(expect, got, name .. " on a released handle")
      end
    end
  end)

  it("survive it all and keep working", function()
    collectgarbage("collect")
    local status, text = z.nrv_get_verstr(0)
    assert.are.equal(0, status)
    assert.are.equal("1.2.285 (Win32x86 Release Build XVBT)", text)
  end)
end)

describe("hostile key commands", function()
  local dir, back

  before_each(function()
    back = lfs.currentdir()
    dir = h.tmpdir()
    assert(lfs.chdir(dir))
  end)

  after_each(function()
    lfs.chdir(back)
    h.rmtree(dir)
  end)

  it("refuse sizes and names they cannot use with a status", function()
    if not present("nrv_gen_keypair") then return end
    local cases = {
      {783, 1, "k"}, {1, 1, "k"},
      {784, 1, ""}, {784, 1, string.rep("n", 3000)}, {784, 1, big_text},
    }
    for _, case in ipairs(cases) do
      local r = {pcall(z.nrv_gen_keypair, case[1], case[2], case[3])}
      assert.is_true(r[1], tostring(r[2]))
      assert.is_true(is_status(r[2]) and r[2] ~= 0, "status " .. tostring(r[2]))
    end
    -- a name cut at its zero byte is just a shorter name, inside the working directory
    assert.are.equal(0, z.nrv_gen_keypair(784, 3, "a\0b"))
    assert.is_truthy(h.read_file("a/a_public.key"))
    assert.are.equal(z.NRVERR_PRIVKEY_FILE_EXISTS, z.nrv_gen_keypair(784, 3, "a"))
  end)

  it("generate the default 2048-bit pair for the most negative size #slow", function()
    if not present("nrv_gen_keypair") then return end
    assert.are.equal(0, z.nrv_gen_keypair(-2147483648, 5, "dflt"))
    local n = h.read_file("dflt/dflt_public.key")
    assert.are.equal(512, #n:match("^(%x+)"))
  end)

  it("take any size and seed for EC keys and never overwrite", function()
    if not present("nrv_gen_keypair_ecp") then return end
    assert.are.equal(0, z.nrv_gen_keypair_ecp(-2147483648, 2 ^ 40))
    local before = h.read_file("usr_private.ecs")
    for _, size in ipairs({0, 1 / 0, 0 / 0, 12345}) do
      assert.are.equal(z.NRVERR_PUBKEY_FILE_EXISTS, z.nrv_gen_keypair_ecp(size, -1))
    end
    assert.are.equal(before, h.read_file("usr_private.ecs"))
  end)
end)
