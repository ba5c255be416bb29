local z = require "zazurade"
local h = testhelp

-- Runs f and returns its error message; fails when f does not raise.
local function err_of(f, ...)
  local ok, msg = pcall(f, ...)
  assert.is_false(ok, "expected an error")
  return msg
end

describe("module table", function()
  it("is the global zazurade and what require returns", function()
    assert.are.equal(z, _G.zazurade)
    assert.are.equal(z, require "zazurade")
  end)

  it("acts as a plain table through its metatable", function()
    assert.is_nil(z.no_such_name)
    z.extra_field = 42
    assert.are.equal(42, rawget(z, "extra_field"))
    z.extra_field = nil
    assert.is_table(getmetatable(z))
  end)

  it("exports the constants with their values", function()
    local expect = {
      NRVVER_MAJOR = 1, NRVVER_MINOR = 2, NRVVER_RELEASE = 5, NRVVER_REVISION = 285,
      NRVPAR_NONE = -1, NRVPAR_DEFAULT = 0, NRVPAR_ENCRYPT = 0, NRVPAR_DECRYPT = 1,
      NRVPAR_PUBKEY = 1, NRVPAR_PRIVKEY = 2, NRVPAR_MAX_PATH = 2048,
      NRVPAR_MAX_CHARS_PER_LINE = 256, NRVPAR_NUMBER_OF_ERROR_CODES = 52,
      NRVPAR_MAX_LENGTH_ERROR_MESSAGE = 32,
      NRV_OK = 0, NRVERR_FIRST_CARD = 1, NRVERR_MEMORY = 2, NRVERR_FILE_NOT_FOUND = 3,
      NRVERR_INVALID_NULL = 4, NRVERR_INVALID_DOMAIN = 9, NRVERR_INVALID_ENV = 15,
      NRVERR_INVALID_INPUT = 16, NRVERR_UNABLE_TO_OPEN_FILE = 17, NRVERR_OPERATION_FAILED = 19,
      NRVERR_PRIVKEY_FILE_NOT_FOUND = 20, NRVERR_PUBKEY_FILE_NOT_FOUND = 21,
      NRVERR_NOT_SUPPORTED = 22, NRVERR_INVALID_KEYLEN = 23, NRVERR_NOT_AVAILABLE = 24,
      NRVERR_INVALID_KEY = 25, NRVERR_SHORT_KEY = 26, NRVERR_BAD_ERRORCODE = 27,
      NRVERR_INTERNAL = 28, NRVERR_ENV_NOT_READY = 29, NRVERR_ALREADY_LOADED = 30,
      NRVERR_SYSTEM = 31, NRVERR_KEYS_NOT_LOADED = 34, NRVERR_PRIVKEY_FILE_EXISTS = 35,
      NRVERR_PUBKEY_FILE_EXISTS = 36, NRVERR_KEYSIZE_MISMATCH_ENV = 37,
      NRVERR_BUFFER_TOO_LONG = 45, NRVERR_MKDIR_FAILED = 46, NRVERR_PRIVKEY_NOT_LOADED = 47,
      NRVERR_PUBKEY_NOT_LOADED = 48, NRVERR_FILE_TOO_SMALL = 49, NRVERR_FILE_IO = 50,
      NRVERR_INPUT_TOO_BIG = 51, NRVERR_LAST_CARD = 52,
    }
    for name, value in pairs(expect) do
      assert.are.equal(value, z[name], name)
    end
  end)

  it("sets swig_type and swig_equals as globals, not module fields", function()
    assert.is_function(_G.swig_type)
    assert.is_function(_G.swig_equals)
    assert.is_nil(rawget(z, "swig_type"))
  end)
end)

describe("swig_type and swig_equals", function()
  it("name values the way messages do", function()
    assert.are.equal("userdata (unknown type)", swig_type(io.stdout))
    assert.are.equal("number", swig_type(1))
    assert.are.equal("nil", swig_type(nil))
    assert.are.equal("no value", swig_type())
    assert.are.equal("table", swig_type({}))
  end)

  it("give no value unless both are handles", function()
    assert.are.equal(0, select("#", swig_equals(io.stdout, io.stdout)))
    assert.are.equal(0, select("#", swig_equals(1, 2)))
  end)
end)

describe("calling convention", function()
  it("checks the argument count with the caller's location", function()
    local where = h.where()
    local ok, msg = pcall(function() local r = z.nrv_get_verstr() return r end)
    assert.is_false(ok)
    -- the location is that of the Lua function making the call (not a tail call, which
    -- LuaJIT would drop from the stack): one line below `where`
    local line = tonumber(where:match(":(%d+): $")) + 1
    assert.are.equal(where:gsub(":%d+: $", ":" .. line .. ": ") ..
      "Error in nrv_get_verstr expected 1..1 args, got 0", msg)
    assert.matches("Error in nrv_get_verstr expected 1..1 args, got 2$",
      err_of(z.nrv_get_verstr, 1, 2))
  end)

  it("ignores slots whatever they hold", function()
    for _, v in ipairs({0, "x", {}, true, io.stdout}) do
      local status, text = z.nrv_get_verstr(v)
      assert.are.equal(0, status)
      assert.are.equal("1.2.285 (Win32x86 Release Build XVBT)", text)
    end
  end)
end)

describe("version", function()
  it("nrv_get_verkey gives the numbers and the build text", function()
    local status, major, minor, release, revision, text = z.nrv_get_verkey(nil)
    assert.are.same({0, 1, 2, 5, 285, "Release Build, Win32x86 XVBT"},
      {status, major, minor, release, revision, text})
    assert.are.equal(28, #text)
  end)

  it("nrv_get_verstr gives the 37-character version string", function()
    local status, text = z.nrv_get_verstr(0)
    assert.are.equal(0, status)
    assert.are.equal(37, #text)
    assert.are.equal(2, select("#", z.nrv_get_verstr(0)))
  end)
end)
