-- The shell tool run as a user would: the installed copy (from `cmake --install` into a scratch
-- prefix, started with no module paths in the environment), through pipes and files, checking
-- exit codes, standard output and standard error.
local z = require "zazurade"
local h = testhelp

local q = h.q
local tool = h.tool_command()

-- Runs `zazurade ARGS` in dir through sh, with opts.stdin (a string) as its input, or a pipe
-- in opts.before; opts.after follows the command (a redirection, say). Returns the exit code,
-- stdout and stderr.
local function run(dir, args, opts)
  opts = opts or {}
  local input = opts.before and "" or "< /dev/null"
  if opts.stdin then
    h.write_file(dir .. "/.stdin", opts.stdin)
    input = "< .stdin"
  end
  local cmd = ("cd %s && %s %s %s %s > %s 2> .err %s"):format(q(dir), opts.before or "", tool,
                                                             args, input, opts.stdout or ".out",
                                                             opts.after or "")
  local rc = os.execute(cmd)
  if type(rc) ~= "number" then rc = rc and 0 or 1 end
  if rc > 255 then rc = math.floor(rc / 256) end
  return rc, h.read_file(dir .. "/.out") or "", h.read_file(dir .. "/.err") or ""
end

local function random_bytes(n)
  local t = {}
  for i = 1, n do t[i] = string.char(math.random(0, 255)) end
  return table.concat(t)
end

if testhelp.windows then
  -- These runs need a POSIX shell (an installed copy, env -u, /dev/full, stat, pipes); on
  -- Windows tool_stdio_spec runs the tool through the platform's shell.
  describe("zazurade tool", function() pending("POSIX only") end)
  return
end

describe("zazurade tool", function()
  local dir
  before_each(function() dir = h.tmpdir() end)
  after_each(function() h.rmtree(dir) end)

  it("speaks like a Unix tool: help, version, usage errors and --", function()
    local rc, out, err = run(dir, "--help")
    assert.are.same({ 0, "" }, { rc, err })
    assert.truthy(out:find("Usage: zazurade", 1, true))
    assert.truthy(out:find("Exit status: 0 success, 1 failure, 2 usage error.", 1, true))
    rc, out = run(dir, "encrypt -h")
    assert.are.equal(0, rc)
    assert.truthy(out:find("Usage: zazurade encrypt", 1, true))
    local _, major, minor, release = z.nrv_get_verkey(nil)
    local version = ("zazurade %d.%d.%d\nlibrary %s\n"):format(major, minor, release,
                                                              select(2, z.nrv_get_verstr(nil)))
    assert.are.same({ 0, version, "" }, { run(dir, "--version") })
    assert.are.same({ 0, version, "" }, { run(dir, "version") })
    -- usage errors: status 2, nothing on standard output, the reason on standard error
    for _, args in ipairs({ "", "frobnicate", "encrypt", "hash --bogus", "keygen -b 100 k",
                            "keygen -b 2048 -s 0 k", "hash -b 7", "uuid -s x", "hide one" }) do
      rc, out, err = run(dir, args)
      assert.are.same({ 2, "" }, { rc, out }, args)
      assert.truthy(err:find("zazurade", 1, true), args)
    end
    -- "--" ends the options: a file named like an option is digested
    h.write_file(dir .. "/-b", "abc")
    assert.are.same({ 0, "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45\n", "" },
                    { run(dir, "hash -- -b") })
  end)

  it("round-trips fresh and seeded keys of every size through encrypt, decrypt and message", function()
    math.randomseed(os.time())
    -- Sizes at and around byte boundaries, where a modulus can be one byte longer than its
    -- primes' digits suggest, the largest size, and fresh random sizes on every run.
    local sizes = { 784, 785, 1023, 1024, 1025, 2047, 2048, 2049, 3000, 4096, 4100, 8192 }
    for _ = 1, 4 do sizes[#sizes + 1] = math.random(784, 4200) end
    -- An 8192-bit key takes minutes on a 32-bit build.
    if os.getenv("NORVA_NARROW_WORDS") then table.remove(sizes, 12) end
    for i, bits in ipairs(sizes) do
      local name = "k" .. i
      local seed = (i % 3 == 0) and (" -s " .. math.random(1, 2147483647)) or ""
      local rc, out, err = run(dir, ("keygen -b %d%s %s"):format(bits, seed, name))
      local what = ("%d bits%s"):format(bits, seed)
      assert.are.same({ 0, "" }, { rc, err }, what)
      assert.truthy(out:find("Done!", 1, true), what)
      local pub, priv = ("%s/%s_public.key"):format(name, name), ("%s/%s_private.key"):format(name, name)
      local B = math.ceil(#(h.read_file(dir .. "/" .. pub):match("%x+")) / 2)
      local M = B - 66
      for _, len in ipairs({ 1, M, M + 1, 3 * M + math.random(0, 2 * M) }) do
        local plain = random_bytes(len)
        h.write_file(dir .. "/plain.bin", plain)
        rc, _, err = run(dir, ("encrypt -k %s plain.bin cipher.txt"):format(pub))
        assert.are.same({ 0, "" }, { rc, err }, what)
        -- one line of base64 without padding inside; from stdin to stdout as well
        local text = h.read_file(dir .. "/cipher.txt")
        assert.are.equal(4 * math.ceil(math.ceil(len / M) * B / 3) + 1, #text, what)
        assert.truthy(text:match("^[%w+/]+=*\n$"), what)
        assert.are.same({ 0, plain, "" }, { run(dir, "decrypt -k " .. priv, { stdin = text }) }, what)
      end
      rc, _, err = run(dir, ("message -k %s -o note.msg 'a note for %d bits'"):format(pub, bits))
      assert.are.same({ 0, "" }, { rc, err }, what)
      assert.are.same({ 0, "a note for " .. bits .. " bits", "" },
                      { run(dir, "decrypt -k " .. priv .. " note.msg") }, what)
    end
  end)

  it("writes encrypt, decrypt and message output where each output form says", function()
    assert.are.equal(0, (run(dir, "keygen -b 1024 -s 5 k")))
    local secret = "the plaintext goes only where it is sent\0"
    h.write_file(dir .. "/plain.bin", secret)
    assert.are.equal(0, (run(dir, "encrypt -k k/k_public.key plain.bin c.txt")))
    local forms = {
      { "OUTPUT", "%s out.x" }, { "-o", "-o out.x %s" }, { "--output", "--output out.x %s" },
      { "--output=", "--output=out.x %s" }, { "-", "%s -", stdout = true },
      { "-o -", "-o - %s", stdout = true }, { "none", "%s", stdout = true },
    }
    local commands = {
      { "encrypt", "encrypt -k k/k_public.key", "plain.bin", text = true },
      { "decrypt", "decrypt -k k/k_private.key", "c.txt", plain = secret, private = true },
      { "message", "message -k k/k_public.key", "'a note'", text = true, only_option = true },
    }
    for _, c in ipairs(commands) do
      for _, f in ipairs(forms) do
        local what = c[1] .. " " .. f[1]
        if not (c.only_option and (f[1] == "OUTPUT" or f[1] == "-")) then
          os.remove(dir .. "/out.x")
          local rc, out, err = run(dir, c[2] .. " " .. f[2]:format(c[3]))
          assert.are.same({ 0, "" }, { rc, err }, what)
          local file = h.read_file(dir .. "/out.x")
          local got = f.stdout and out or file
          if f.stdout then assert.is_nil(file, what) else assert.are.equal("", out, what) end
          if c.plain then assert.are.equal(c.plain, got, what) else assert.truthy(#got > 100, what) end
          if c.private and not f.stdout then
            assert.are.equal("600", h.file_mode(dir .. "/out.x"), what)
          end
        end
      end
    end
    -- the positional output and -o together are a usage error that writes nothing
    local rc, out, err = run(dir, "decrypt -k k/k_private.key -o a.x c.txt b.x")
    assert.are.same({ 2, "" }, { rc, out }, "both outputs")
    assert.truthy(err:find("not both", 1, true))
    assert.is_nil(h.read_file(dir .. "/a.x"))
    assert.is_nil(h.read_file(dir .. "/b.x"))
  end)

  it("decrypts message files, also those the library writes and from standard input", function()
    assert.are.equal(0, (run(dir, "keygen -b 1024 -s 9 k")))
    local rc, out = run(dir, "message -k k/k_public.key", { stdin = "from stdin\0with a zero byte" })
    assert.are.equal(0, rc)
    local lines = {}
    for line in out:gmatch("[^\n]+") do lines[#lines + 1] = line end
    assert.are.equal("#----- BEGIN USER MSG  -----", lines[1])
    assert.are.equal("#----- END USER MSG -----", lines[#lines])
    for i = 2, #lines - 2 do assert.are.equal(64, #lines[i]) end
    assert.are.same({ 0, "from stdin\0with a zero byte", "" },
                    { run(dir, "decrypt -k k/k_private.key -", { stdin = out }) })
    -- a file written by nrv_write_secretmsg, with CR LF line ends as on Windows
    local env = z.nrv_create_env(1024, 0)
    assert.are.equal(0, z.nrv_read_public_key(env, dir .. "/k/k_public.key"))
    assert.are.equal(0, z.nrv_write_secretmsg(env, "written by the library", dir .. "/lib.msg"))
    z.nrv_delete_env(env)
    h.write_file(dir .. "/crlf.msg", (h.read_file(dir .. "/lib.msg"):gsub("\n", "\r\n")))
    for _, file in ipairs({ "lib.msg", "crlf.msg" }) do
      assert.are.same({ 0, "written by the library", "" },
                      { run(dir, "decrypt -k k/k_private.key " .. file) }, file)
    end
  end)

  it("refuses the wrong key, bad input and failed writes, leaving outputs as they were", function()
    assert.are.equal(0, (run(dir, "keygen -b 1024 -s 3 k")))
    h.write_file(dir .. "/plain.bin", "some bytes")
    h.write_file(dir .. "/keep.txt", "keep me")
    local cases = {
      { "encrypt -k k/k_private.key plain.bin keep.txt", "holds a private key" },
      { "message -k k/k_private.key -o keep.txt hi", "holds a private key" },
      { "decrypt -k k/k_public.key plain.bin keep.txt", "holds a public key" },
      { "decrypt -k k/k_private.key plain.bin keep.txt", "plain.bin: wrong key, or the text is damaged" },
      { "encrypt -k k/k_public.key /dev/null keep.txt", "the input is empty" },
      { "decrypt -k k/k_private.key /dev/null keep.txt", "no encrypted text" },
      { "encrypt -k missing.key plain.bin keep.txt", "missing.key" },
      { "encrypt -k plain.bin plain.bin keep.txt", "plain.bin" },
      { "encrypt -k k/k_public.key nowhere.bin keep.txt", "nowhere.bin" },
      { "encrypt -k k/k_public.key plain.bin /dev/full", "No space left on device" },
      { "hash plain.bin > /dev/full", "standard output" },
      { "uuid > /dev/full", "standard output" },
      { "keygen -b 1024 -s 3 k", "never overwrites" },
    }
    for _, case in ipairs(cases) do
      local args, why = case[1], case[2]
      local rc, out, err = run(dir, args:gsub(" >.*", ""), { after = args:match(" (>.*)") })
      assert.are.equal(1, rc, args)
      assert.truthy(err:find(why, 1, true), args .. ": " .. err)
      assert.are.equal("", out, args)
      assert.are.equal("keep me", h.read_file(dir .. "/keep.txt"), args)
    end
    -- a decrypt that fails half-way leaves no partial output file
    run(dir, "encrypt -k k/k_public.key plain.bin good.txt")
    h.write_file(dir .. "/bad.txt", h.read_file(dir .. "/good.txt"):sub(1, 200) .. "AAAA")
    assert.are.equal(1, (run(dir, "decrypt -k k/k_private.key bad.txt new.bin")))
    assert.is_nil(h.read_file(dir .. "/new.bin"))
    -- decrypted bytes in a new file are for the owner only
    assert.are.equal(0, (run(dir, "decrypt -k k/k_private.key good.txt new.bin")))
    local p = io.popen("stat -c %a " .. q(dir .. "/new.bin"))
    assert.are.equal("600", p:read("*l"))
    p:close()
  end)

  it("digests the bytes of files and standard input, and the text fingerprint on request", function()
    local easy = require "zazurade.easy"
    local data = random_bytes(5000) .. "\0\r\n" .. random_bytes(100)
    h.write_file(dir .. "/data.bin", data)
    for _, bits in ipairs({ 160, 224, 256, 384, 512 }) do
      local want = easy.sha(data, bits) .. "\n"
      assert.are.same({ 0, want, "" }, { run(dir, "hash -b " .. bits .. " data.bin") })
      assert.are.same({ 0, want, "" }, { run(dir, "hash -b " .. bits, { stdin = data }) })
      assert.are.same({ 0, want, "" }, { run(dir, "hash -b " .. bits .. " -", { stdin = data }) })
    end
    -- past the first 1 MiB read, ending inside a block of either function
    local big = string.rep("0123456789abcdef", 65536) .. "tail"
    h.write_file(dir .. "/big.bin", big)
    for _, bits in ipairs({ 160, 256 }) do
      assert.are.same({ 0, easy.sha(big, bits) .. "\n", "" }, { run(dir, "hash -b " .. bits .. " big.bin") })
    end
    assert.are.same({ 0, "a9993e364706816aba3e25717850c26c9cd0d89d\n", "" },
                    { run(dir, "hash -b 160 --string abc") })
    h.write_file(dir .. "/t.txt", "abc\r\ndef\n")
    assert.are.same({ 0, "acd0c377fe36d5b209125185bc3ac41155ed1bf7103ef9f0c2aff4320460b6df\n", "" },
                    { run(dir, "hash --text-fingerprint t.txt") })
    local _, help = run(dir, "hash --help")
    assert.truthy(help:find("original Keccak", 1, true))
    assert.truthy(help:find("NOT the FIPS 202 SHA-3", 1, true))
    assert.truthy(help:find("4096", 1, true))
  end)

  it("draws identifiers from the operating system unless seeded", function()
    local pattern = "^%x%x%x%x%x%x%x%x%-%x%x%x%x%-4%x%x%x%-[89ab]%x%x%x%-%x%x%x%x%x%x%x%x%x%x%x%x\n$"
    local rc, a = run(dir, "uuid")
    local _, b = run(dir, "uuid")
    assert.are.equal(0, rc)
    assert.truthy(a:match(pattern), a)
    assert.truthy(b:match(pattern), b)
    assert.are_not.equal(a, b)
    assert.truthy((select(2, run(dir, "uuid --compact"))):match("^%x+\n$"))
    assert.are.same({ 0, "3B5C2DA581464520BACE40FB3C243B4F\n", "" }, { run(dir, "uuid -s 1 -c") })
    assert.are.same({ 0, "3b5c2da5-8146-4520-bace-40fb3c243b4f\n", "" }, { run(dir, "uuid -s 1") })
    assert.are.same({ 0, "2H6DH5K4LWACOC4WMMSM\n", "" }, { run(dir, "rkey -s 12345 -n 20 --base 32") })
    assert.are.same({ 0, "3B5C2DA58146\n", "" }, { run(dir, "product-id -s 1") })
    local _, k1 = run(dir, "rkey -n 32 --base 64")
    local _, k2 = run(dir, "rkey -n 32 --base 64")
    assert.truthy(k1:match("^[%w+/]+\n$") and #k1 == 33)
    assert.are_not.equal(k1, k2)
  end)

  it("writes EC keys and hides messages in images", function()
    assert.are.equal(0, (run(dir, "ec-keygen -s 5")))
    local public = h.read_file(dir .. "/usr_public.ecs")
    assert.truthy(public:match("^0[23]%x+"))
    -- an existing key file is named, and neither file changes
    local private = h.read_file(dir .. "/usr_private.ecs")
    for _, taken in ipairs({ "usr_public.ecs", "usr_private.ecs" }) do
      local rc, out, err = run(dir, "ec-keygen -s 6")
      assert.are.same({ 1, "" }, { rc, out })
      assert.truthy(err:find(taken .. " exists: ec-keygen never overwrites a key", 1, true), err)
      assert.are.equal(public, h.read_file(dir .. "/usr_public.ecs"))
      assert.are.equal(private, h.read_file(dir .. "/usr_private.ecs"))
      os.remove(dir .. "/usr_public.ecs")
      public = nil
    end
    local rc, _, err = run(dir, "reveal missing.bmp")
    assert.are.equal(1, rc)
    assert.truthy(err:find("Failed to open specified file", 1, true))
  end)

  it("streams a large input in bounded memory, the pieces joining into one call's text", function()
    -- Memory is measured without sanitizers (their shadow and quarantine dwarf it), with GNU time.
    if os.getenv("NORVA_SANITIZE") or os.getenv("NORVA_VALGRIND") then return end
    if not h.read_file("/usr/bin/time") then
      pending("GNU time (/usr/bin/time) is needed to measure memory")
      return
    end
    assert.are.equal(0, (run(dir, "keygen -b 2048 -s 11 k")))
    -- 40 MiB made on the fly never sit in memory: the peak stays below the input size (the
    -- tool's own footprint is about 15 MiB whatever the input)
    local rc, _, err = run(dir, "encrypt -k k/k_public.key",
      { before = "head -c 41943040 /dev/zero | /usr/bin/time -f '%M' -o rss", stdout = "/dev/null" })
    assert.are.same({ 0, "" }, { rc, err })
    local kb = tonumber(h.read_file(dir .. "/rss"):match("(%d+)%s*$"))
    assert.truthy(kb < 32 * 1024, kb .. " KiB")
    -- the pieces of text (about 350 KB of plaintext each for this key) decrypt in one library
    -- call to the input, and the tool decrypts them piece by piece
    assert.are.equal(0, (run(dir, "keygen -b 784 -s 12 s")))
    local plain = random_bytes(400000)
    h.write_file(dir .. "/plain.bin", plain)
    assert.are.equal(0, (run(dir, "encrypt -k s/s_public.key plain.bin cipher.txt")))
    assert.are.equal(0, (run(dir, "decrypt -k s/s_private.key cipher.txt back.bin")))
    assert.is_true(h.read_file(dir .. "/back.bin") == plain)
    local text = h.read_file(dir .. "/cipher.txt"):gsub("\n$", "")
    assert.is_nil(text:find("=[^=]"))
    local env = z.nrv_create_env(784, 0)
    assert.are.equal(0, z.nrv_read_private_key(env, dir .. "/s/s_private.key"))
    z.nrv_set_rsa_dir(env, 1)
    local status, n, bytes = z.nrv_exd_bstream(env, text, #text, string.rep("\0", #plain + 4096), 1)
    z.nrv_delete_env(env)
    assert.are.same({ 0, #plain }, { status, n })
    assert.is_true(bytes == plain)
  end)
end)
