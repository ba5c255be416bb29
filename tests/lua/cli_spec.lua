-- The command-line tool, run as a user would: exit codes, outputs and files.
local h = testhelp

local tool = os.getenv("NORVA_SOURCE_DIR") .. "/bin/zazurade"
local host = os.getenv("NORVA_LUA_HOST") or "lua5.1"

-- Runs the tool in dir with args; returns the exit code, stdout and stderr.
local function run(dir, args, stdin)
  local input = stdin and ("'" .. dir .. "/stdin'") or "/dev/null"
  if stdin then h.write_file(dir .. "/stdin", stdin) end
  local cmd = ("cd '%s' && %s '%s' %s < %s > out 2> err"):format(dir, host, tool, args, input)
  local rc = os.execute(cmd)
  if type(rc) ~= "number" then rc = rc and 0 or 1 end
  if rc > 255 then rc = math.floor(rc / 256) end
  return rc, h.read_file(dir .. "/out") or "", h.read_file(dir .. "/err") or ""
end

if testhelp.windows then
  -- The tool writes binary data to a standard output that Lua 5.1 opens in text mode on
  -- Windows; the tool is checked on POSIX.
  describe("zazurade tool", function() pending("POSIX only") end)
  return
end

describe("zazurade tool", function()
  local dir
  before_each(function() dir = h.tmpdir() end)
  after_each(function() h.rmtree(dir) end)

  it("prints help, the version, and refuses unknown commands", function()
    local rc, out = run(dir, "--help")
    assert.are.equal(0, rc)
    assert.truthy(out:find("usage: zazurade", 1, true))
    rc, out = run(dir, "version")
    assert.are.equal(0, rc)
    assert.are.equal("zazurade 1.2.285 (Win32x86 Release Build XVBT)\n", out)
    local err
    rc, _, err = run(dir, "frobnicate")
    assert.are.equal(2, rc)
    assert.truthy(err:find("unknown command", 1, true))
  end)

  it("hashes strings and files, and draws UUIDs", function()
    local rc, out = run(dir, "hash -b 160 abc")
    assert.are.same({0, "a9993e364706816aba3e25717850c26c9cd0d89d\n"}, {rc, out})
    h.write_file(dir .. "/t.txt", "abc\ndef\n")
    rc, out = run(dir, "hash -f t.txt")
    assert.are.same({0, "acd0c377fe36d5b209125185bc3ac41155ed1bf7103ef9f0c2aff4320460b6df\n"}, {rc, out})
    local err
    rc, _, err = run(dir, "hash -b 7 abc")
    assert.are.equal(1, rc)
    assert.truthy(err:find("Specified input is invalid", 1, true))
    rc, out = run(dir, "uuid -s 1")
    assert.are.same({0, "3B5C2DA581464520BACE40FB3C243B4F\n"}, {rc, out})
  end)

  it("generates a seeded key pair and round-trips data through encrypt and decrypt", function()
    local rc, out = run(dir, "keygen -b 1024 -s 7 acme")
    assert.are.equal(0, rc, out)
    assert.truthy(out:find("Done!", 1, true))
    local pub = h.read_file(dir .. "/acme/acme_public.key")
    assert.truthy(pub and #pub > 0)
    local plain = string.rep("the quick brown fox \0 ", 40)
    h.write_file(dir .. "/plain.bin", plain)
    rc = run(dir, "encrypt -k acme/acme_public.key plain.bin secret.b64")
    assert.are.equal(0, rc)
    local out2
    rc, out2 = run(dir, "decrypt -k acme/acme_private.key secret.b64")
    assert.are.equal(0, rc)
    assert.are.equal(plain, out2)
    -- again from stdin to stdout
    rc, out2 = run(dir, "decrypt -k acme/acme_private.key", h.read_file(dir .. "/secret.b64"))
    assert.are.same({0, plain}, {rc, out2})
    -- the same seed refuses to overwrite
    local err
    rc, out, err = run(dir, "keygen -b 1024 -s 7 acme")
    assert.are.equal(1, rc)
    assert.truthy(out:find("Error 35", 1, true))
    -- garbage does not decrypt
    rc, _, err = run(dir, "decrypt -k acme/acme_private.key", "QUJD")
    assert.are.equal(1, rc)
    assert.truthy(err:find("An internal operation has failed", 1, true))
  end)

  it("writes message files, EC keys, and hides messages in images", function()
    assert.are.equal(0, (run(dir, "keygen -b 1024 -s 9 k")))
    assert.are.equal(0, (run(dir, "message -k k/k_public.key -o note.msg hello")))
    local note = h.read_file(dir .. "/note.msg")
    assert.truthy(note:find("^#%-%-%-%-%- BEGIN USER MSG  %-%-%-%-%-\n"))
    assert.are.equal(0, (run(dir, "ec-keygen -s 5")))
    assert.truthy(h.read_file(dir .. "/usr_public.ecs"):match("^0[23]%x+"))
    assert.are.equal(1, (run(dir, "ec-keygen -s 5")))
    local rc, _, err = run(dir, "reveal missing.bmp")
    assert.are.equal(1, rc)
    assert.truthy(err:find("Failed to open specified file", 1, true))
    assert.are.equal(2, (run(dir, "hide onlyone")))
  end)
end)
