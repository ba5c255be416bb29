-- The RSA stream rows through the module: areas sized from the key, the length rule, the
-- results, and the message file.
local z = require "zazurade"
local sizes = require "zazurade.sizes"

describe("nrv_exd_bstream and nrv_write_secretmsg", function()
  local bits, B, M = 1024, 128, 62
  local env, dir

  setup(function()
    env = z.nrv_create_env(bits, 0)
    assert.are.equal(0, z.nrv_new_keypair(env, bits))
    assert.are.equal(0, z.nrv_set_rsa_dir(env, 1))
    dir = testhelp.tmpdir()
  end)

  teardown(function()
    z.nrv_delete_env(env)
    testhelp.rmtree(dir)
  end)

  local function text_area(len) return string.rep(" ", 4 * math.ceil(math.ceil(len / M) * B / 3) + 1) end

  it("round-trips bytes with zeros inside and hands the output back after the length", function()
    local data = "a\0b" .. string.rep("xyz", 60)
    local st, n, text = z.nrv_exd_bstream(env, data, #data, text_area(#data), z.NRVPAR_ENCRYPT)
    assert.are.equal(0, st)
    assert.are.equal(4 * math.ceil(math.ceil(#data / M) * B / 3), n)
    assert.are.equal(n, #text)
    assert.is_truthy(text:match("^[A-Za-z0-9+/=]+$"))
    local st2, n2, plain = z.nrv_exd_bstream(env, text, #text, string.rep(" ", 4 * M + 1), z.NRVPAR_DECRYPT)
    assert.are.equal(0, st2)
    assert.are.equal(#data, n2)
    assert.are.equal(data, plain)
  end)

  it("refuses an area smaller than the output and a length beyond the text", function()
    local area = text_area(10)
    assert.are.same({z.NRVERR_INVALID_INPUT, 0}, {z.nrv_exd_bstream(env, "0123456789", 10, area:sub(2), z.NRVPAR_ENCRYPT)})
    assert.are.same({z.NRVERR_INVALID_INPUT, 0}, {z.nrv_exd_bstream(env, "0123456789", 11, area, z.NRVPAR_ENCRYPT)})
    local st, n, text = z.nrv_exd_bstream(env, "0123456789", 10, area, z.NRVPAR_ENCRYPT)
    assert.are.equal(0, st)
    assert.are.equal(#area - 1, n)
    -- A failure at the first block gives its status and an empty output.
    assert.are.same({z.NRVERR_OPERATION_FAILED, 0, ""}, {z.nrv_exd_bstream(env, text:sub(5), #text - 4, area, z.NRVPAR_DECRYPT)})
  end)

  it("hands back the blocks before a failing one", function()
    local data = string.rep("0123456789", 19) -- four blocks
    local st, n, text = z.nrv_exd_bstream(env, data, #data, text_area(#data), z.NRVPAR_ENCRYPT)
    assert.are.equal(0, st)
    -- Character 400 carries bits of byte 299 only, in the third block: the first two decrypt
    -- and come back.
    local c = text:sub(400, 400)
    local cut = text:sub(1, 399) .. (c == "A" and "B" or "A") .. text:sub(401)
    local area = string.rep(" ", 4 * M + 1)
    local st2, n2, plain = z.nrv_exd_bstream(env, cut, #cut, area, z.NRVPAR_DECRYPT)
    assert.are.same({z.NRVERR_OPERATION_FAILED, 2 * M}, {st2, n2})
    assert.are.equal(data:sub(1, 2 * M), plain)
    assert.are.equal(plain, plain:sub(1, n2))
    -- A key missing for the direction fails the first block: nothing to hand back.
    local pub_only = z.nrv_create_env(bits, 0)
    local _, _, _, modulus = z.nrv_get_keypair(env, 0, 0, 0)
    assert.are.equal(0, z.nrv_load_public_key(pub_only, modulus))
    assert.are.same({z.NRVERR_KEYS_NOT_LOADED, 0, ""}, {z.nrv_exd_bstream(pub_only, data, #data, text_area(#data), z.NRVPAR_ENCRYPT)})
    z.nrv_delete_env(pub_only)
  end)

  it("sizes the area exactly: the asked size works for random lengths, one byte less is refused", function()
    math.randomseed(15)
    for _, dir in ipairs({0, 1}) do
      z.nrv_set_rsa_dir(env, dir)
      for _ = 1, 6 do
        local len = math.random(1, 4 * M)
        local data = string.rep("q", len)
        local size = sizes.nrv_exd_bstream_size(env, data, len, z.NRVPAR_ENCRYPT)
        assert.are.equal(#text_area(len), size)
        assert.are.same({z.NRVERR_INVALID_INPUT, 0},
                        {z.nrv_exd_bstream(env, data, len, string.rep(" ", size - 1), z.NRVPAR_ENCRYPT)})
        local st, n, text = z.nrv_exd_bstream(env, data, len, string.rep(" ", size), z.NRVPAR_ENCRYPT)
        assert.are.same({0, size - 1}, {st, n})
        local back = sizes.nrv_exd_bstream_size(env, text, #text, z.NRVPAR_DECRYPT)
        assert.are.equal(math.ceil(len / M) * M + 1, back)
        assert.are.same({z.NRVERR_INVALID_INPUT, 0},
                        {z.nrv_exd_bstream(env, text, #text, string.rep(" ", back - 1), z.NRVPAR_DECRYPT)})
        local st2, _, plain = z.nrv_exd_bstream(env, text, #text, string.rep(" ", back), z.NRVPAR_DECRYPT)
        assert.are.same({0, data}, {st2, plain})
      end
    end
    z.nrv_set_rsa_dir(env, 1)
    -- Calls that fail before writing anything need no area.
    assert.are.equal(0, sizes.nrv_exd_bstream_size(nil, "x", 1, z.NRVPAR_ENCRYPT))
    assert.are.equal(0, sizes.nrv_exd_bstream_size(env, nil, 1, z.NRVPAR_ENCRYPT))
  end)

  it("reports absent environments and keys as statuses", function()
    assert.are.same({z.NRVERR_INVALID_NULL, 0, ""}, {z.nrv_exd_bstream(nil, "x", 1, "", z.NRVPAR_ENCRYPT)})
    assert.are.equal(z.NRVERR_INVALID_NULL, z.nrv_set_rsa_dir(nil, 1))
    local bare = z.nrv_create_env(bits, 0)
    assert.are.same({z.NRVERR_INVALID_ENV, 0, ""}, {z.nrv_exd_bstream(bare, "x", 1, "", z.NRVPAR_ENCRYPT)})
    assert.are.equal(z.NRVERR_INVALID_ENV, z.nrv_write_secretmsg(bare, "hi", dir .. "/none.msg"))
    z.nrv_delete_env(bare)
    assert.is_nil(testhelp.read_file(dir .. "/none.msg"))
  end)

  -- /dev/stdout of a script whose output goes to a file names that file: the message goes into
  -- the output where the script is, after what it printed before, and the file stays the file.
  -- Through a pipe the public key passes; the private key never does.
  it("writes to /dev/stdout in place, in order with what the script prints", function()
    if testhelp.windows then return end -- no /dev/stdout there
    local host = os.getenv("NORVA_LUA_HOST") or "lua5.1"
    testhelp.write_file(dir .. "/s.lua", [[
      local z = require "zazurade"
      local env = z.nrv_create_env(1024, 0)
      z.nrv_new_keypair(env, 1024)
      print("before")
      io.write("buffered ")
      print(z.nrv_write_secretmsg(env, "hello", "/dev/stdout"))
      print(z.nrv_write_keypair(env, "/dev/stdout", nil), z.nrv_write_keypair(env, nil, "/dev/stdout"))
      print("after")
    ]])
    local run = ("cd '%s' && LUA_CPATH='%s' %s s.lua"):format(dir, package.cpath, host)
    assert.are.equal(0, os.execute(run .. " > log.txt"))
    local log = testhelp.read_file(dir .. "/log.txt")
    local body = log:match("^before\nbuffered #%-%-%-%-%- BEGIN USER MSG  %-%-%-%-%-\n(.-)\n#%-%-%-%-%- END USER MSG %-%-%-%-%-\n0\n")
    assert.is_truthy(body, log)
    assert.is_truthy(log:match("\n0\n[0-9A-F]+\n[0-9A-F]+\n[0-9A-F]+\n0\t0\nafter\n$"), log)

    assert.are.equal(0, os.execute(run .. " | cat > piped.txt"))
    local piped = testhelp.read_file(dir .. "/piped.txt")
    assert.is_truthy(piped:match("\n0\n[0-9A-F]+\n" .. z.NRVERR_FILE_NOT_FOUND .. "\t0\nafter\n$"), piped)
  end)

  it("writes a message file whose body decrypts, whatever the direction flag", function()
    z.nrv_set_rsa_dir(env, 0)
    local path = dir .. "/secret.msg"
    assert.are.equal(0, z.nrv_write_secretmsg(env, "attack at dawn", path))
    -- Text mode: the platform's line ends, here read as LF.
    local data = testhelp.read_file(path)
    assert.are.equal(testhelp.text((data:gsub("\r\n", "\n"))), data)
    data = data:gsub("\r\n", "\n")
    local body = data:match("^#%-%-%-%-%- BEGIN USER MSG  %-%-%-%-%-\n(.*)\n#%-%-%-%-%- END USER MSG %-%-%-%-%-\n$")
    assert.is_truthy(body)
    z.nrv_set_rsa_dir(env, 1)
    local st, n, plain = z.nrv_exd_bstream(env, body, #body, string.rep(" ", M + 1), z.NRVPAR_DECRYPT)
    assert.are.same({0, 14, "attack at dawn"}, {st, n, plain})
    assert.are.equal(z.NRVERR_OPERATION_FAILED, z.nrv_write_secretmsg(env, "", dir .. "/empty.msg"))
    assert.is_nil(testhelp.read_file(dir .. "/empty.msg"))
  end)
end)
