-- The calling convention seen from scripts: kind checks, handle checks, number conversion and the
-- writable-area and length rules, on functions whose outputs are easy to predict.
local z = require "zazurade"

local function err_of(f, ...)
  local ok, msg = pcall(f, ...)
  assert.is_false(ok, "expected an error")
  return msg
end

local function area(n) return string.rep("\0", n) end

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
