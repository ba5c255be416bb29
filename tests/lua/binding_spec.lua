-- The calling convention seen from scripts: kind checks, handle checks, number conversion and the
-- writable-area and length rules, on functions whose outputs are easy to predict.
local z = require "zazurade"

local function err_of(f, ...)
  local ok, msg = pcall(f, ...)
  assert.is_false(ok, "expected an error")
  return msg
end

local function area(n) return string.rep("\0", n) end
local unpack = unpack or table.unpack

describe("kind checks", function()
  it("name the position, the expected kind and what was received", function()
    local cases = {
      {{"f", "x", area(4), nil}, "(arg 2), expected 'int' got 'string'"},
      {{{}, 1, area(4), nil}, "(arg 1), expected 'char *' got 'table'"},
      {{"f", 1, true, nil}, "(arg 3), expected 'char *' got 'boolean'"},
      {{"f", 1, area(4), 5}, "(arg 4), expected 'int *' got 'number'"},
      {{"f", nil, area(4), nil}, "(arg 2), expected 'int' got 'nil'"},
    }
    for _, case in ipairs(cases) do
      local args = case[1]
      local msg = err_of(z.nrv_b64_encode, args[1], args[2], args[3], args[4])
      assert.are.equal("Error in nrv_b64_encode " .. case[2], msg:match("Error in .*$"))
    end
  end)

  it("check handle types after kinds, naming the type's display text", function()
    local msg = err_of(z.nrv_b64_encode, "f", 1, area(4), io.stdout)
    assert.matches("Error in nrv_b64_encode %(arg 4%), expected 'int %*' got 'userdata %(unknown type%)'$", msg)
  end)

  it("check every kind before any handle type", function()
    -- arg 1 is a foreign userdata (kind-acceptable for bytes), arg 2 a bad int: the int fails first
    local msg = err_of(z.nrv_base16, io.stdout, "x")
    assert.matches("%(arg 2%), expected 'int' got 'string'$", msg)
    msg = err_of(z.nrv_base16, io.stdout, 1)
    assert.matches("%(arg 1%), expected 'unsigned char %*' got 'userdata %(unknown type%)'$", msg)
  end)
end)

describe("handle checks", function()
  local env, other
  before_each(function()
    env = z.nrv_create_env(784, 0)
    other = z.nrv_create_env(784, 0)
  end)
  after_each(function()
    z.nrv_delete_env(env)
    z.nrv_delete_env(other)
  end)

  it("name the expected kind or type and the received value's name", function()
    local cases = {
      -- a handle of the wrong type: both names are display texts
      {z.nrv_free_env, {env}, "nrv_free_env (arg 1), expected 'pNRVENV *|struct NRVENV **' got 'struct NRVENV *|pNRVENV'"},
      {z.nrv_base16, {env, 1}, "nrv_base16 (arg 1), expected 'unsigned char *' got 'struct NRVENV *|pNRVENV'"},
      -- a value no handle kind accepts: the kind's own name
      {z.nrv_errctx, {{}}, "nrv_errctx (arg 1), expected 'pNRVENV' got 'table'"},
      {z.nrv_errctx, {"env"}, "nrv_errctx (arg 1), expected 'pNRVENV' got 'string'"},
      -- a userdata that is not ours passes the kind check and fails the type check
      {z.nrv_errctx, {io.stdout}, "nrv_errctx (arg 1), expected 'struct NRVENV *|pNRVENV' got 'userdata (unknown type)'"},
      {z.nrv_errmsg, {env, env}, "nrv_errmsg (arg 2), expected 'int' got 'struct NRVENV *|pNRVENV'"},
    }
    for _, case in ipairs(cases) do
      local msg = err_of(case[1], unpack(case[2], 1, #case[2]))
      assert.are.equal("Error in " .. case[3], msg:match("Error in .*$"))
    end
  end)

  it("compare handles by the pointer they hold", function()
    assert.are.equal("struct NRVENV *|pNRVENV", swig_type(env))
    assert.is_nil(getmetatable(env))
    assert.is_true(swig_equals(env, env))
    assert.is_false(swig_equals(env, other))
    assert.are.equal(0, select("#", swig_equals(env, 1)))
    assert.are.equal(0, select("#", swig_equals(nil, env)))
    assert.are.equal(0, select("#", swig_equals(env, io.stdout)))
  end)
end)

describe("number conversion", function()
  local function encode_len(n)
    return z.nrv_b64_encode("foobar", n, area(8), nil)
  end

  it("truncates toward zero and accepts numeric strings", function()
    assert.are.equal("Zm8=", encode_len(2.9))
    assert.are.equal("Zm9v", encode_len("3"))
    assert.are.equal("Zm9vYmFy", encode_len(" 6 "))
  end)

  it("takes numbers outside the 32-bit range as -2147483648, which the length rule refuses", function()
    assert.is_nil(encode_len(2^31))
    assert.is_nil(encode_len(-2^40))
    assert.is_nil(encode_len(0/0))
    assert.is_nil(encode_len(-2.9)) -- -2: a negative length
  end)

  it("discards the fraction toward zero, whatever the sign", function()
    -- catalogue codes make the converted value visible: floor or rounding would land elsewhere
    local cases = {
      {2.9, "Error in allocating memory"}, {-0.9, "No Errors"}, {52.99, z.nrv_errmsg(nil, 52)},
      {"4.5", "Specified reference is null"}, {-2147483648.5, "Invalid error code"},
    }
    for _, c in ipairs(cases) do
      assert.are.equal(c[2], z.nrv_errmsg(nil, c[1]), tostring(c[1]))
    end
  end)

  it("accepts a number as text and passes it as its text", function()
    assert.are.equal("MTIz", z.nrv_b64_encode(123, 3, area(4), nil))
  end)
end)

describe("writable areas and lengths", function()
  it("hand the output back as one more result and leave the script's string alone", function()
    local a = area(8)
    assert.are.equal("Zm9vYmFy", z.nrv_b64_encode("foobar", 6, a, nil))
    assert.are.equal(area(8), a)
  end)

  it("refuse an area too small or a length beyond the text without running", function()
    assert.is_nil(z.nrv_b64_encode("foobar", 6, area(7), nil))
    assert.is_nil(z.nrv_b64_encode("foo", 4, area(8), nil))
    assert.is_nil(z.nrv_b64_decode("Zm9vYmFy", 8, area(5), nil))
    assert.are.equal("foobar", z.nrv_b64_decode("Zm9vYmFy", 8, area(6), nil))
  end)

  it("read a text with its length, zero bytes included", function()
    assert.are.equal("YQBi", z.nrv_b64_encode("a\0b", 3, area(4), nil))
  end)

  it("pass a nil area as a null pointer", function()
    assert.is_nil(z.nrv_b64_encode("foo", 3, nil, nil))
  end)
end)
