local z = require "zazurade"
local h = testhelp

local function tohex(s)
  return (s:gsub(".", function(c) return ("%02x"):format(c:byte()) end))
end

local function le32(v)
  if v < 0 then v = v + 2 ^ 32 end
  local b = {}
  for i = 1, 4 do b[i] = string.char(v % 256); v = math.floor(v / 256) end
  return table.concat(b)
end

-- A 24-bit BMP with pixel bytes 0, 1, 2, ...; rows padded to 4 bytes.
local function bmp(width, height)
  local row = math.floor((width * 3 + 3) / 4) * 4
  local n = row * math.abs(height)
  local px = {}
  for i = 1, n do px[i] = string.char((i * 7) % 256) end
  return "BM" .. le32(54 + n) .. le32(0) .. le32(54) .. le32(40) .. le32(width) ..
    le32(height) .. "\1\0\24\0" .. le32(0) .. le32(n) .. le32(2835) .. le32(2835) ..
    le32(0) .. le32(0) .. table.concat(px)
end

local K256_ABC = "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"
local K256_EMPTY = "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"
local SHA1_ABC = "a9993e364706816aba3e25717850c26c9cd0d89d"

describe("short hashes", function()
  it("give status 0 and upper-case hex of 16, 12 and 8 characters", function()
    for fn, len in pairs({nrv_get_hash16 = 16, nrv_get_hash12 = 12, nrv_get_hash8 = 8}) do
      local status, text = z[fn]("some name", 9, nil)
      assert.are.equal(0, status)
      assert.are.equal(len, #text)
      assert.matches("^[0-9A-F]+$", text)
    end
    assert.are.equal("00896AA245B1EBFD", select(2, z.nrv_get_hash16("abc", 3, 0)))
  end)

  it("take a number as its text and hash only the given length", function()
    assert.are.same({z.nrv_get_hash8("5", 1, nil)}, {z.nrv_get_hash8(5, 1, nil)})
    assert.are.same({z.nrv_get_hash16("ab", 2, nil)}, {z.nrv_get_hash16("abc", 2, nil)})
    assert.are_not.same({z.nrv_get_hash16("a\0b", 3, nil)}, {z.nrv_get_hash16("a\0c", 3, nil)})
  end)

  it("refuse a length beyond the text or below zero", function()
    for _, args in ipairs({{"abc", 4}, {"abc", -1}, {nil, 1}}) do
      local status, text = z.nrv_get_hash12(args[1], args[2], nil)
      assert.are.equal(z.NRVERR_INVALID_INPUT, status)
      assert.are.equal("", text)
    end
  end)
end)

describe("nrv_get_sha", function()
  it("hands back the raw digest through the area", function()
    local area = string.rep(" ", 33)
    local status, digest = z.nrv_get_sha("abc", 3, area, 0)
    assert.are.equal(0, status)
    assert.are.equal(K256_ABC, tohex(digest))
    assert.are.equal(string.rep(" ", 33), area) -- the script's own string is never written
    status, digest = z.nrv_get_sha("abc", 3, string.rep(" ", 21), 160)
    assert.are.equal(SHA1_ABC, tohex(digest))
    status, digest = z.nrv_get_sha("abc", -3, area, 256)
    assert.are.equal(0, status)
    assert.are.equal(K256_EMPTY, tohex(digest))
  end)

  it("refuses small areas, lengths beyond the text and unknown sizes", function()
    local cases = {
      {"abc", 3, string.rep(" ", 32), 256, z.NRVERR_INVALID_INPUT}, -- needs n + 1 bytes
      {"abc", 4, string.rep(" ", 33), 256, z.NRVERR_INVALID_INPUT},
      {"abc", 3, string.rep(" ", 99), 128, z.NRVERR_INVALID_INPUT},
      {"abc", 3, nil, 256, z.NRVERR_INVALID_NULL},
    }
    for _, c in ipairs(cases) do
      local status, digest = z.nrv_get_sha(c[1], c[2], c[3], c[4])
      assert.are.equal(c[5], status)
      assert.is_nil(digest)
    end
  end)
end)

describe("nrv_hash_file", function()
  local dir
  before_each(function() dir = h.tmpdir() end)
  after_each(function() h.rmtree(dir) end)

  it("hashes a text file regardless of its line ends", function()
    local lf, crlf = dir .. "/lf.txt", dir .. "/crlf.txt"
    h.write_file(lf, "abc\ndef\n")
    h.write_file(crlf, "abc\r\ndef\r\n")
    local area = string.rep(" ", 65)
    local status, hex = z.nrv_hash_file(lf, area, 256)
    assert.are.equal(0, status)
    assert.are.equal("acd0c377fe36d5b209125185bc3ac41155ed1bf7103ef9f0c2aff4320460b6df", hex)
    assert.are.same({status, hex}, {z.nrv_hash_file(crlf, area, -5)})
    h.write_file(lf, "abc")
    assert.are.same({0, SHA1_ABC}, {z.nrv_hash_file(lf, string.rep(" ", 41), 160)})
  end)

  it("reports missing files, small areas and unknown sizes", function()
    local status, hex = z.nrv_hash_file(dir .. "/missing", string.rep(" ", 65), 256)
    assert.are.equal(z.NRVERR_FILE_NOT_FOUND, status)
    assert.is_nil(hex)
    h.write_file(dir .. "/f", "x")
    assert.are.equal(z.NRVERR_INVALID_INPUT, (z.nrv_hash_file(dir .. "/f", string.rep(" ", 64), 256)))
    assert.are.equal(z.NRVERR_INVALID_INPUT, (z.nrv_hash_file(dir .. "/f", string.rep(" ", 99), 100)))
    assert.are.equal(z.NRVERR_INVALID_NULL, (z.nrv_hash_file(nil, string.rep(" ", 65), 256)))
    assert.are.equal(z.NRVERR_INVALID_NULL, (z.nrv_hash_file(dir .. "/f", nil, 256)))
  end)
end)

describe("image codec", function()
  local dir
  before_each(function() dir = h.tmpdir() end)
  after_each(function() h.rmtree(dir) end)

  it("hides and reveals a message", function()
    local cover, out, msg = dir .. "/cover.bmp", dir .. "/out.bmp", dir .. "/msg.txt"
    h.write_file(cover, bmp(9, 7))
    assert.are.equal(0, z.nrv_st_encode(cover, "meet me at noon", out))
    assert.are.equal(#h.read_file(cover), #h.read_file(out))
    assert.are.same({"meet me at noon", 0}, {z.nrv_st_decode(out, nil)})
    assert.is_nil(h.read_file(msg))
    assert.are.same({"meet me at noon", 0}, {z.nrv_st_decode(out, msg)})
    assert.are.equal("meet me at noon", h.read_file(msg))
  end)

  it("returns the failure statuses", function()
    local cover = dir .. "/cover.bmp"
    h.write_file(cover, bmp(4, 4))
    assert.are.equal(0, z.nrv_st_encode(cover, "12345", dir .. "/a.bmp"))
    assert.are.equal(z.NRVERR_FILE_TOO_SMALL, z.nrv_st_encode(cover, "123456", dir .. "/b.bmp"))
    assert.are.equal(z.NRVERR_FILE_TOO_SMALL, z.nrv_st_encode(cover, string.rep("x", 55), dir .. "/b.bmp"))
    assert.is_nil(h.read_file(dir .. "/b.bmp"))
    assert.are.equal(z.NRVERR_UNABLE_TO_OPEN_FILE, z.nrv_st_encode(dir .. "/none.bmp", "a", dir .. "/b.bmp"))
    assert.are.same({nil, z.NRVERR_UNABLE_TO_OPEN_FILE}, {z.nrv_st_decode(dir .. "/none.bmp", nil)})
    assert.are.same({nil, z.NRVERR_UNABLE_TO_OPEN_FILE}, {z.nrv_st_decode(dir .. "/a.bmp", dir .. "/no/m.txt")})
  end)
end)
