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

  it("encrypts with the public key and decrypts with the private key, whatever the direction", function()
    local both = z.nrv_create_env(1024, 0)
    assert.are.equal(0, z.nrv_new_keypair(both, 1024))
    local p, q, n = select(2, z.nrv_get_keypair(both, 0, 0, 0))
    local pub, priv = assert(easy.public_key(n)), assert(easy.private_key(p, q))
    for _, dir in ipairs({ 0, 1 }) do
      for _, env in ipairs({ both, pub, priv }) do z.nrv_set_rsa_dir(env, dir) end
      local text = assert(easy.encrypt(both, "for the private key only"))
      assert.are.equal("for the private key only", assert(easy.decrypt(priv, text)))
      assert.are.equal("for the private key only", assert(easy.decrypt(both, text)))
      -- the public half cannot read it, and a private half alone cannot encrypt
      assert.are.equal(z.NRVERR_KEYS_NOT_LOADED, select(3, easy.decrypt(pub, text)))
      assert.are.equal(z.NRVERR_KEYS_NOT_LOADED, select(3, easy.encrypt(priv, "x")))
      -- each call put the direction back: the library call in this direction behaves as before
      local status = z.nrv_exd_bstream(pub, "x", 1, string.rep("\0", 200), z.NRVPAR_ENCRYPT)
      assert.are.equal(dir == 1 and 0 or z.NRVERR_KEYS_NOT_LOADED, status)
      status = z.nrv_exd_bstream(priv, "x", 1, string.rep("\0", 200), z.NRVPAR_ENCRYPT)
      assert.are.equal(dir == 0 and 0 or z.NRVERR_KEYS_NOT_LOADED, status)
    end
    -- the other direction only under its own names, and anyone with the public key reads it
    local open = assert(easy.encrypt_with_private_key_no_secrecy(priv, "no secret"))
    assert.are.equal("no secret", assert(easy.decrypt_with_public_key(pub, open)))
    assert.is_nil(easy.decrypt(both, open))
    for _, env in ipairs({ both, pub, priv }) do z.nrv_delete_env(env) end
  end)

  it("sizes environments from the modulus for keys of every size", function()
    math.randomseed(os.time())
    local sizes = { 784, 791, 1024, 1025, 1031, 2047, 2049 }
    for _ = 1, 6 do sizes[#sizes + 1] = math.random(784, 3100) end
    if os.getenv("NORVA_VALGRIND") then sizes = { 791, 1025 } end -- key generation under memcheck is slow
    for _, bits in ipairs(sizes) do
      local env = z.nrv_create_env(bits, 0)
      assert.are.equal(0, z.nrv_new_keypair(env, bits), bits)
      local _, p, q, n = z.nrv_get_keypair(env, 0, 0, 0)
      z.nrv_delete_env(env)
      -- the product's length, computed from the primes, is the modulus's, digits or not
      assert.are.equal(easy.hex_bits(n), easy.hex_product_bits(p, q), bits)
      assert.are.equal(easy.hex_bits(n), easy.hex_product_bits(p:lower(), "00" .. q), bits)
      local pub, priv = assert(easy.public_key(n)), assert(easy.private_key(p, q))
      local plain = string.rep("\0\1\255", 100)
      assert.are.equal(plain, easy.decrypt(priv, assert(easy.encrypt(pub, plain))), bits)
      z.nrv_delete_env(pub)
      z.nrv_delete_env(priv)
    end
    assert.are.equal(z.NRVERR_SHORT_KEY, select(3, easy.public_key(string.rep("F", 190))))
    assert.are.equal(z.NRVERR_INVALID_KEY, select(3, easy.public_key("not a number")))
  end)

  it("streams in pieces that join into the text of one call #slow", function()
    local env = z.nrv_create_env(784, 0)
    assert.are.equal(0, z.nrv_new_keypair(env, 784))
    local plain = {}
    for i = 1, 400000 do plain[i] = string.char(i % 251) end
    plain = table.concat(plain)
    local pos, reads = 1, 0
    local function read(n)
      reads = reads + 1
      local piece = plain:sub(pos, pos + n - 1)
      pos = pos + n
      return piece
    end
    local parts, seen = {}, {}
    assert.are.equal(#plain, easy.encrypt_stream(env, read, function(s) parts[#parts + 1] = s; return true end,
                                                 function(n) seen[#seen + 1] = n end))
    assert.truthy(reads > 2)
    assert.are.equal(#plain, seen[#seen])
    local text = table.concat(parts)
    for i = 1, #parts - 1 do assert.is_nil(parts[i]:find("=", 1, true)) end
    z.nrv_set_rsa_dir(env, 1)
    local status, n, bytes = z.nrv_exd_bstream(env, text, #text, string.rep("\0", #plain + 100), 1)
    assert.are.same({ 0, #plain }, { status, n })
    assert.is_true(bytes == plain)
    -- a failing write stops the stream with its message
    pos = 1
    local r, msg = easy.encrypt_stream(env, read, function() return nil, "disk full" end)
    assert.are.same({ nil, "disk full" }, { r, msg })
    z.nrv_delete_env(env)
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

describe("environments that zazurade.easy makes", function()
  local n_text

  setup(function()
    local env = z.nrv_create_env(1024, 0)
    assert.are.equal(0, z.nrv_new_keypair(env, 1024))
    n_text = select(4, z.nrv_get_keypair(env, 0, 0, 0))
    z.nrv_delete_env(env)
  end)

  local function full_collect()
    collectgarbage("collect")
    collectgarbage("collect")
  end

  -- Counts the deletions the library sees while f runs (easy calls through the module table).
  -- Garbage left by earlier cases is collected first, so that only f's environments count.
  local function deletions(f)
    full_collect()
    local real, seen = z.nrv_delete_env, {}
    z.nrv_delete_env = function(env)
      seen[#seen + 1] = env ~= nil
      return real(env)
    end
    local ok, err = pcall(f)
    z.nrv_delete_env = real
    assert(ok, err)
    return #seen
  end

  it("are wiped and released when collected, and not while still held", function()
    local held
    local n = deletions(function()
      for _ = 1, 20 do assert(easy.public_key(n_text)) end
      held = assert(easy.public_key(n_text))
      full_collect()
    end)
    assert.are.equal(20, n)
    -- the one still held works as before
    assert.are.equal(z.NRVPAR_PUBKEY, z.nrv_keys_loaded(held))
    assert.is_string(assert(easy.encrypt(held, "still here")))
    n = deletions(function()
      held = nil
      full_collect()
    end)
    assert.are.equal(1, n)
  end)

  it("are released at once by easy.close, and only once", function()
    local env = assert(easy.public_key(n_text))
    local n = deletions(function()
      assert.is_true(easy.close(env))
      assert.is_false(easy.close(env))
      full_collect()
    end)
    assert.are.equal(1, n)
    -- the handle now reads as no environment
    assert.are.equal(z.NRVERR_INVALID_NULL, z.nrv_set_rsa_dir(env, 1))
    n = deletions(function()
      env = nil
      full_collect()
    end)
    assert.are.equal(0, n)
  end)

  it("leave environments made with nrv_create_env to their maker", function()
    local env = z.nrv_create_env(1024, 0)
    local n = deletions(function()
      assert.is_false(easy.close(env))
      assert.is_false(easy.close(nil))
      assert.is_false(easy.close("x"))
    end)
    assert.are.equal(0, n)
    assert.are.equal(0, z.nrv_set_rsa_dir(env, 1))
    z.nrv_delete_env(env)
  end)

  it("release what a failed load made", function()
    local n = deletions(function()
      local env, _, code = easy.public_key("not hex")
      assert.is_nil(env)
      assert.is_number(code)
    end)
    assert.are.equal(1, n)
  end)
end)
