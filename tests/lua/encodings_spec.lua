local z = require "zazurade"
local sizes = require "zazurade.sizes"

describe("nrv_base16 from a script", function()
  it("gives the empty text for a nil pointer and nil above 1024 bytes", function()
    assert.are.equal("", z.nrv_base16(nil, 0))
    assert.are.equal("", z.nrv_base16(nil, 1024))
    assert.is_nil(z.nrv_base16(nil, 1025))
    assert.are.equal(1, select("#", z.nrv_base16(nil, 1025)))
  end)
end)

describe("base64 from a script", function()
  it("returns the written text as the area result", function()
    local cases = { {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"} }
    for _, c in ipairs(cases) do
      assert.are.equal(c[2], z.nrv_b64_encode(c[1], #c[1], ("."):rep(#c[2]), nil))
    end
    -- a length shorter than the text encodes only that prefix; an area larger than needed
    -- gives back only the written bytes
    assert.are.equal("Zm8=", z.nrv_b64_encode("foobar", 2, ("."):rep(100), nil))
    local bytes = "\0\1\2\255\254 binary"
    local text = z.nrv_b64_encode(bytes, #bytes, ("."):rep(64), nil)
    assert.are.equal(bytes, z.nrv_b64_decode(text, 0, ("."):rep(#bytes), nil))
  end)

  it("gives the exact area sizes, which the calls accept and one byte less they refuse", function()
    for len = 0, 10 do
      local bytes = string.rep("\255", len)
      local size = sizes.nrv_b64_encode_size(len)
      assert.are.equal(4 * math.ceil(len / 3), size)
      local text = z.nrv_b64_encode(bytes, len, ("."):rep(size), nil)
      assert.are.equal(size, #text)
      if size > 0 then assert.is_nil(z.nrv_b64_encode(bytes, len, ("."):rep(size - 1), nil)) end
      local noisy = text:gsub("(..)", "%1 -\n")
      assert.are.equal(len, sizes.nrv_b64_decode_size(noisy))
      assert.are.equal(bytes, z.nrv_b64_decode(noisy, 0, ("."):rep(len), nil))
      if len > 0 then assert.is_nil(z.nrv_b64_decode(noisy, 0, ("."):rep(len - 1), nil)) end
    end
    assert.are.equal(0, sizes.nrv_b64_encode_size(-5))
    assert.are.equal(0, sizes.nrv_b64_decode_size(nil))
    assert.are.equal(2, sizes.nrv_b64_decode_size("Zm8"))
  end)

  it("decodes with the skipping rules whatever the length says", function()
    assert.are.equal("f", z.nrv_b64_decode("Zg==", 4, "x", nil))
    assert.are.equal("foobar", z.nrv_b64_decode("Zm-9vYm Fy", 0, ("x"):rep(6), nil))
    assert.are.equal("\102\6\102", z.nrv_b64_decode("Zg==Zm8=", 8, "xxx", nil))
    assert.are.equal("foo", z.nrv_b64_decode("Zm9v", 1, "xxx", nil))
    assert.are.equal("", z.nrv_b64_decode("Z", 1, "", nil))
  end)

  it("refuses an area too small or a length past the text, and takes nil areas", function()
    assert.is_nil(z.nrv_b64_encode("foo", 3, "...", nil))
    assert.is_nil(z.nrv_b64_encode("foo", 4, ("."):rep(8), nil))
    assert.is_nil(z.nrv_b64_encode("foo", -1, ("."):rep(8), nil))
    assert.is_nil(z.nrv_b64_decode("Zm9vYg==", 0, "xxx", nil))
    assert.is_nil(z.nrv_b64_encode("foo", 3, nil, nil))
    assert.is_nil(z.nrv_b64_decode("Zm9v", 4, nil, nil))
    assert.are.equal("", z.nrv_b64_decode(nil, 0, "", nil))
  end)
end)
