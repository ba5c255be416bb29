-- The tool passes bytes through standard input and output unchanged on every platform: on
-- Windows both start in text mode, which would turn LF into CR LF and end input at Ctrl-Z.
local h = testhelp

local tool = h.source .. "/bin/zazurade"

-- Runs `zazurade ARGS` in dir with the file named stdin (or nothing) as its input; returns the
-- exit code and the bytes of standard output and standard error.
local function run(dir, args, stdin)
  local input = stdin and h.quote(dir .. "/" .. stdin) or h.null
  local line = ("%s %s %s < %s > out 2> err"):format(h.host, h.quote(tool), args, input)
  local rc = os.execute(h.in_dir(dir, h.child_env(), line))
  if type(rc) ~= "number" then rc = rc and 0 or 1 end
  if rc > 255 then rc = math.floor(rc / 256) end
  return rc, h.read_file(dir .. "/out") or "", h.read_file(dir .. "/err") or ""
end

describe("zazurade tool's standard streams", function()
  it("decrypt writes the exact bytes to standard output, from a file or from standard input", function()
    local dir = h.tmpdir()
    local rc, out, err = run(dir, "keygen -b 1024 -s 7 k")
    assert.are.equal(0, rc, out .. err)
    local bytes = {}
    for i = 0, 255 do bytes[#bytes + 1] = string.char(i) end
    local data = "line\nother\r\nctrl-z \26 then more\0" .. table.concat(bytes) .. "\n"
    h.write_file(dir .. "/plain.bin", data)
    rc, _, err = run(dir, "encrypt -k k/k_public.key plain.bin secret.b64")
    assert.are.equal(0, rc, err)
    rc, out, err = run(dir, "decrypt -k k/k_private.key secret.b64")
    assert.are.same({0, data}, {rc, out}, err)
    rc, out, err = run(dir, "decrypt -k k/k_private.key", "secret.b64")
    assert.are.same({0, data}, {rc, out}, err)
    h.rmtree(dir)
  end)
end)
