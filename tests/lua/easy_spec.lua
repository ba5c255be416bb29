local z = require "zazurade"
local easy = require "zazurade.easy"
local h = testhelp

-- A small 24-bit BMP (bottom-up, 8 x 8 pixels, no row padding needed).
local function write_bmp(path)
  local function le32(v)
    local b = {}
    for i = 1, 4 do b[i] = string.char(v % 256); v = math.floor(v / 256) end
    return table.concat(b)
  end
  local body = string.rep("\100\150\200", 64)
  h.write_file(path, "BM" .. le32(54 + #body) .. le32(0) .. le32(54) .. le32(40) .. le32(8) ..
    le32(8) .. "\1\0\24\0" .. le32(0) .. le32(#body) .. le32(2835) .. le32(2835) .. le32(0) ..
    le32(0) .. body)
end

describe("zazurade.easy", function()
  it("hex and digests as lower-case hex", function()
    assert.are.equal("00abff", easy.hex("\0\171\255"))
    assert.are.equal("a9993e364706816aba3e25717850c26c9cd0d89d", easy.sha("abc", 160))
    assert.are.equal("4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45", easy.sha("abc"))
    local r, msg, code = easy.sha("abc", 128)
    assert.is_nil(r)
    assert.are.same({z.nrv_errmsg(nil, 16), 16}, {msg, code})
  end)

  it("hash_file drops line ends and reports a missing file", function()
    local dir = h.tmpdir()
    h.write_file(dir .. "/t.txt", "abc\r\ndef\n")
    assert.are.equal("acd0c377fe36d5b209125185bc3ac41155ed1bf7103ef9f0c2aff4320460b6df",
      easy.hash_file(dir .. "/t.txt"))
    assert.are.equal(40, #easy.hash_file(dir .. "/t.txt", 160))
    local r, _, code = easy.hash_file(dir .. "/none.txt")
    assert.is_nil(r)
    assert.are.equal(z.NRVERR_FILE_NOT_FOUND, code)
    h.rmtree(dir)
  end)

  it("uuid follows the seed rule", function()
    local env = z.nrv_create_env(1024, 0)
    assert.are.equal("3B5C2DA581464520BACE40FB3C243B4F", easy.uuid(env, 1))
    z.nrv_delete_env(env)
    local r, _, code = easy.uuid(nil, 1)
    assert.is_nil(r)
    assert.are.equal(z.NRVERR_INVALID_NULL, code)
  end)

  it("encrypts and decrypts across the two halves of a key pair, any length", function()
    local writer = z.nrv_create_env(1024, 0)
    assert.are.equal(0, z.nrv_new_keypair(writer, 1024))
    local _, _, _, n = z.nrv_get_keypair(writer, 0, 0, 0)
    local reader = z.nrv_create_env(1024, 0)
    assert.are.equal(0, z.nrv_load_public_key(reader, n))
    z.nrv_set_rsa_dir(writer, 1)
    z.nrv_set_rsa_dir(reader, 1)
    for _, len in ipairs({1, 52, 53, 1000, 5000}) do
      local bytes = {}
      for i = 1, len do bytes[i] = string.char((i * 37) % 256) end
      local plain = table.concat(bytes)
      local text = assert(easy.encrypt(reader, plain))
      assert.are.equal(plain, assert(easy.decrypt(writer, text)))
    end
    local r, msg, code = easy.decrypt(writer, "AAAA")
    assert.is_nil(r)
    assert.are.same({z.nrv_errmsg(nil, 19), 19}, {msg, code})
    r, _, code = easy.decrypt(reader, (assert(easy.encrypt(reader, "x"))))
    assert.is_nil(r)
    assert.are.equal(z.NRVERR_KEYS_NOT_LOADED, code)
    z.nrv_delete_env(writer)
    z.nrv_delete_env(reader)
  end)

  it("hides and reveals a message, and reports failures", function()
    local dir = h.tmpdir()
    write_bmp(dir .. "/cover.bmp")
    assert.is_true(easy.hide(dir .. "/cover.bmp", "hello there", dir .. "/out.bmp"))
    assert.are.equal("hello there", easy.reveal(dir .. "/out.bmp"))
    local r, _, code = easy.hide(dir .. "/cover.bmp", string.rep("x", 55), dir .. "/o2.bmp")
    assert.is_nil(r)
    assert.are.equal(z.NRVERR_FILE_TOO_SMALL, code)
    r, _, code = easy.reveal(dir .. "/missing.bmp")
    assert.is_nil(r)
    assert.are.equal(z.NRVERR_UNABLE_TO_OPEN_FILE, code)
    h.rmtree(dir)
  end)
end)
