-- Every command of the tool with every form of its input and output (a positional name, -o,
-- --output, -, standard input and output), where the bytes went, the mode of secret outputs and
-- the exit status; every option's effect on the bytes (-j, --raw); the messages of failures;
-- interrupts. The installed tool when CTest made one, else the checkout's script.
local h = testhelp

local q = h.q
local tool = h.tool_command()

if h.windows then
  describe("zazurade input and output forms", function() pending("POSIX only") end)
  return
end

-- Runs a shell line in dir in which "Z" stands for the tool; returns code, stdout, stderr.
local function run(dir, line, stdin)
  if stdin then h.write_file(dir .. "/.in", stdin) end
  local cmd = ("cd %s && Z() { %s \"$@\"; }; (%s) < %s > .out 2> .err"):format(
    q(dir), tool, line, stdin and ".in" or "/dev/null")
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

-- The forms of an output: where the command is told to write, and whether the bytes then come
-- on standard output.
local OUTPUTS = {
  { "OUTPUT", "%s out.x", positional = true }, { "-o", "-o out.x %s" },
  { "--output", "--output out.x %s" }, { "--output=", "--output=out.x %s" },
  { "-", "%s -", positional = true, stdout = true }, { "-o -", "-o - %s", stdout = true },
  { "none", "%s", stdout = true },
}

-- The forms of an input: a file name, "-" with standard input, nothing with standard input.
local INPUTS = { { "FILE", "%s" }, { "-", "-", stdin = true }, { "none", "", stdin = true } }

describe("zazurade input and output forms", function()
  local dir
  before_each(function() dir = h.tmpdir() end)
  after_each(function() h.rmtree(dir) end)

  it("reads every input form and writes every output form of encrypt, decrypt, message and export", function()
    math.randomseed(os.time())
    assert.are.equal(0, (run(dir, "Z keygen -b 1024 k > /dev/null")))
    local secret = random_bytes(1000) .. "\0end"
    h.write_file(dir .. "/plain.bin", secret)
    assert.are.equal(0, (run(dir, "Z encrypt -k k/k_public.key plain.bin c.txt")))
    assert.are.equal(0, (run(dir, "Z encrypt --raw -k k/k_public.key plain.bin c.raw")))
    local private_pem = select(2, run(dir, "Z export k/k_private.key"))
    local public_pem = select(2, run(dir, "Z export k/k_public.key"))
    -- what the bytes must be: decrypting gives the secret back, an encryption decrypts to it
    local function decrypts_to(bytes, raw)
      h.write_file(dir .. "/check.in", bytes)
      local rc, out = run(dir, "Z decrypt " .. (raw and "--raw " or "") .. "-k k/k_private.key check.in")
      return rc == 0 and out
    end
    local commands = {
      { "encrypt", "Z encrypt -k k/k_public.key", "plain.bin", stdin = secret,
        check = function(b) return decrypts_to(b) == secret and b:match("^[%w+/]+=*\n$") end },
      { "encrypt --raw", "Z encrypt --raw -k k/k_public.key", "plain.bin", stdin = secret,
        check = function(b) return decrypts_to(b, true) == secret and #b == 128 * math.ceil(#secret / 62) end },
      { "decrypt", "Z decrypt -k k/k_private.key", "c.txt", stdin = h.read_file(dir .. "/c.txt"),
        private = true, check = function(b) return b == secret end },
      { "decrypt --raw", "Z decrypt --raw -k k/k_private.key", "c.raw",
        stdin = h.read_file(dir .. "/c.raw"), private = true, check = function(b) return b == secret end },
      { "message", "Z message -k k/k_public.key", "'a note'", stdin = "a note", no_positional = true,
        check = function(b) return decrypts_to(b) == "a note" and b:find("^#%-%-%-%-%- BEGIN USER MSG") end },
      { "export private", "Z export", "k/k_private.key", no_positional = true, private = true,
        no_stdin = true, check = function(b) return b == private_pem end },
      { "export public", "Z export", "k/k_public.key", no_positional = true, no_stdin = true,
        check = function(b) return b == public_pem end },
    }
    for _, c in ipairs(commands) do
      for _, i in ipairs(INPUTS) do
        for _, o in ipairs(OUTPUTS) do
          local what = ("%s, input %s, output %s"):format(c[1], i[1], o[1])
          -- message takes its text as TEXT ("-" would be the text) or on standard input, export
          -- only a file; a positional OUTPUT needs the INPUT before it
          local skip = (c.no_positional and o.positional) or (c.no_stdin and i.stdin) or
                       (c[1] == "message" and i[1] == "-") or (o.positional and i[1] == "none")
          if not skip then
            os.remove(dir .. "/out.x")
            local input = i[1] == "FILE" and c[3] or i[2]
            local rc, out, err = run(dir, c[2] .. " " .. o[2]:format(input), i.stdin and c.stdin)
            assert.are.same({ 0, "" }, { rc, err }, what)
            local file = h.read_file(dir .. "/out.x")
            if o.stdout then
              assert.is_nil(file, what)
              assert.truthy(c.check(out), what)
            else
              assert.are.equal("", out, what)
              assert.truthy(file and c.check(file), what)
              if c.private then assert.are.equal("600", h.file_mode(dir .. "/out.x"), what) end
            end
          end
        end
      end
    end
    -- a secret output that replaces a readable file: decrypted bytes keep the file's mode (it
    -- is the user's file), a private key never does
    for line, mode in pairs({ ["Z decrypt -k k/k_private.key c.txt wide.x"] = "644",
                              ["Z export -o wide.x k/k_private.key"] = "600" }) do
      h.write_file(dir .. "/wide.x", "old")
      os.execute("chmod 644 " .. q(dir .. "/wide.x"))
      assert.are.equal(0, (run(dir, line)), line)
      assert.are.equal(mode, h.file_mode(dir .. "/wide.x"), line)
    end
  end)

  it("writes the one output of the other commands where they say", function()
    assert.are.equal(0, (run(dir, "Z keygen -b 784 -s 4 k > /dev/null")))
    -- a cover: 54 header bytes with width 16 and height 16, then pixels
    local header = "BM" .. string.rep("\0", 16) .. "\16\0\0\0\16\0\0\0" .. string.rep("\0", 28)
    h.write_file(dir .. "/cover.bmp", header .. random_bytes(768))
    local cases = {
      { "Z hide cover.bmp hello img.bmp", file = "img.bmp" },
      { "Z reveal img.bmp", stdout = "hello\n" },
      { "Z hash --string abc", stdout = "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45\n" },
      { "Z hash abc.txt", stdout = "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45\n" },
      { "Z hash -", stdin = "abc", stdout = "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45\n" },
      { "Z hash", stdin = "abc", stdout = "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45\n" },
      { "Z rkey -s 9 -n 10", pattern = "^%x+\n$" },
      { "Z uuid -c -n 2", pattern = "^%x+\n%x+\n$" },
      { "Z product-id", pattern = "^%x+\n$" },
      { "Z version", pattern = "^zazurade " },
      { "Z ec-keygen -s 3", file = "usr_private.ecs", private = true },
      { "Z import k.pem im", stdout = "im_private.key\nim_public.key\n", file = "im_private.key", private = true },
      { "Z keygen -b 784 -s 5 kg", file = "kg/kg_private.key", private = true },
    }
    h.write_file(dir .. "/abc.txt", "abc")
    assert.are.equal(0, (run(dir, "Z export -o k.pem k/k_private.key")))
    for _, c in ipairs(cases) do
      local rc, out, err = run(dir, c[1], c.stdin)
      assert.are.same({ 0, "" }, { rc, err }, c[1])
      if c.stdout then assert.are.equal(c.stdout, out, c[1]) end
      if c.pattern then assert.truthy(out:find(c.pattern), c[1] .. ": " .. out) end
      if c.file then
        assert.truthy(h.read_file(dir .. "/" .. c.file), c[1])
        if c.private then assert.are.equal("600", h.file_mode(dir .. "/" .. c.file), c[1]) end
      end
    end
  end)

  it("gives the same bytes on any number of threads", function()
    assert.are.equal(0, (run(dir, "Z keygen -b 1024 k > /dev/null")))
    local secret = random_bytes(117 * 61 + 5)
    h.write_file(dir .. "/plain.bin", secret)
    for _, jobs in ipairs({ "-j 1", "-j 2", "--jobs 7", "--jobs=3", "" }) do
      local rc, _, err = run(dir, "Z encrypt " .. jobs .. " -k k/k_public.key plain.bin c.txt")
      assert.are.same({ 0, "" }, { rc, err }, jobs)
      for _, back in ipairs({ "-j 1", "-j 5", "" }) do
        assert.are.same({ 0, secret, "" }, { run(dir, "Z decrypt " .. back .. " -k k/k_private.key c.txt") },
                        jobs .. " / " .. back)
      end
      rc, _, err = run(dir, "Z message " .. jobs .. " -k k/k_public.key -o m.msg 'a note'")
      assert.are.same({ 0, "" }, { rc, err }, jobs)
      assert.are.same({ 0, "a note", "" }, { run(dir, "Z decrypt -k k/k_private.key m.msg") }, jobs)
    end
    for _, bad in ipairs({ "-j 0", "-j 257", "-j x", "--jobs 1.5" }) do
      local rc, out, err = run(dir, "Z decrypt " .. bad .. " -k k/k_private.key c.txt")
      assert.are.same({ 2, "" }, { rc, out }, bad)
      assert.truthy(err:find("JOBS must be a whole number from 1 to 256", 1, true), bad .. ": " .. err)
    end
  end)

  it("speaks OpenSSL's framing with --raw, both ways", function()
    local oaep = "-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256"
    for _, bits in ipairs({ 1024, 2048, 3072 }) do
      assert.are.equal(0, (run(dir, ("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:%d -out k.pem 2>/dev/null && " ..
                                     "rm -f k_p*.key && Z import k.pem k > /dev/null"):format(bits))))
      local B, M = bits / 8, bits / 8 - 66
      -- openssl encrypts pieces of at most M bytes, one block each; joined, decrypt --raw reads them
      local pieces, blocks = {}, {}
      for i = 1, 4 do
        pieces[i] = random_bytes(i == 4 and 7 or M)
        h.write_file(dir .. "/p" .. i, pieces[i])
        assert.are.equal(0, (run(dir, ("openssl pkeyutl -encrypt -inkey k.pem %s -in p%d -out c%d"):format(oaep, i, i))))
        blocks[i] = h.read_file(dir .. "/c" .. i)
        assert.are.equal(B, #blocks[i])
      end
      h.write_file(dir .. "/joined.raw", table.concat(blocks))
      assert.are.same({ 0, table.concat(pieces), "" },
                      { run(dir, "Z decrypt --raw -k k_private.key joined.raw") }, bits)
      -- and encrypt --raw writes blocks of B bytes that openssl decrypts one by one
      local plain = random_bytes(3 * M + 11)
      h.write_file(dir .. "/plain.bin", plain)
      assert.are.equal(0, (run(dir, "Z encrypt --raw -k k_public.key plain.bin out.raw")))
      local raw = h.read_file(dir .. "/out.raw")
      assert.are.equal(4 * B, #raw)
      local back = {}
      for i = 0, 3 do
        h.write_file(dir .. "/b" .. i, raw:sub(i * B + 1, (i + 1) * B))
        local rc, out = run(dir, ("openssl pkeyutl -decrypt -inkey k.pem %s -in b%d"):format(oaep, i))
        assert.are.equal(0, rc, bits)
        back[#back + 1] = out
      end
      assert.are.equal(plain, table.concat(back), bits)
    end
  end)

  it("says what went wrong and what to do, and leaves the old output as it was", function()
    assert.are.equal(0, (run(dir, "Z keygen -b 1024 -s 3 k > /dev/null && Z keygen -b 1024 -s 4 other > /dev/null")))
    h.write_file(dir .. "/plain.bin", "some bytes")
    assert.are.equal(0, (run(dir, "Z encrypt -k k/k_public.key plain.bin c.txt")))
    local text = h.read_file(dir .. "/c.txt")
    h.write_file(dir .. "/damaged.txt", text:sub(1, 20) .. (text:sub(21, 21) == "A" and "B" or "A") .. text:sub(22))
    local header = "BM" .. string.rep("\0", 16) .. "\16\0\0\0\16\0\0\0" .. string.rep("\0", 28)
    -- a cover whose lowest bits say 255: more than hide ever writes
    h.write_file(dir .. "/full.bmp", header .. string.rep("\255", 768))
    h.write_file(dir .. "/tiny.bmp", header .. "\0\1")
    os.execute("mkdir " .. q(dir .. "/adir") .. " && mkfifo " .. q(dir .. "/fifo"))
    run(dir, "openssl genpkey -algorithm ed25519 -out ed.pem; openssl genpkey -algorithm EC " ..
             "-pkeyopt ec_paramgen_curve:P-384 -out p384.pem; openssl genpkey -algorithm RSA " ..
             "-pkeyopt rsa_keygen_bits:1024 -pkeyopt rsa_keygen_pubexp:3 -out e3.pem; openssl " ..
             "genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -aes-128-cbc -pass pass:x -out enc.pem; " ..
             "openssl pkcs8 -topk8 -in e3.pem -outform DER -v2 aes-128-cbc -passout pass:x -out enc.der; " ..
             "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 | openssl rsa -aes128 -passout pass:x -traditional -out enc1.pem")
    local cases = {
      { "Z decrypt -k other/other_private.key c.txt keep.txt", "c.txt: wrong key, or the text is damaged" },
      { "Z decrypt -k k/k_private.key damaged.txt keep.txt", "damaged.txt: wrong key, or the text is damaged" },
      { "Z decrypt -k k/k_private.key plain.bin keep.txt", "plain.bin: wrong key, or the text is damaged" },
      { "Z decrypt --raw -k k/k_private.key c.txt keep.txt", "c.txt: wrong key, or the text is damaged" },
      { "cat damaged.txt | Z decrypt -k k/k_private.key -o keep.txt", "standard input: wrong key, or the text is damaged" },
      { "Z import enc.pem x", "enc.pem: encrypted key: decrypt it first (openssl pkey -in enc.pem -out enc-plain.pem)" },
      { "Z import enc.der x", "enc.der: encrypted key: decrypt it first (openssl pkey -in enc.der -out enc-plain.pem)" },
      { "Z import enc1.pem x", "enc1.pem: encrypted key: decrypt it first (openssl pkey -in enc1.pem -out enc1-plain.pem)" },
      { "Z import e3.pem x", "e3.pem: unsupported key type: RSA with e = 65537 and P-256 only" },
      { "Z import p384.pem x", "p384.pem: unsupported key type: RSA with e = 65537 and P-256 only" },
      { "Z import ed.pem x", "ed.pem: unsupported key type: RSA with e = 65537 and P-256 only" },
      { "Z encrypt -k e3.pem plain.bin keep.txt", "e3.pem is a standard key, not a key file of this tool: " ..
                                                 "make key files of it first (zazurade import e3.pem NAME)" },
      { "Z decrypt -k k/k_private.key c.txt adir", "adir: Is a directory" },
      { "Z decrypt -k k/k_private.key -o adir c.txt", "adir: Is a directory" },
      { "Z encrypt -k adir plain.bin keep.txt", "adir: Is a directory" },
      { "Z export -o adir k/k_public.key", "adir: Is a directory" },
      { "Z hide full.bmp hi adir", "adir: Is a directory" },
      { "Z reveal adir", "adir: Is a directory" },
      { "Z reveal full.bmp", "full.bmp: no message in this image" },
      { "Z reveal tiny.bmp", "tiny.bmp: no message in this image" },
      { "Z reveal plain.bin", "plain.bin: no message in this image" },
      { "Z export -o fifo k/k_private.key", "fifo: not a regular file; a private key is written only to a file" },
    }
    for _, c in ipairs(cases) do
      h.write_file(dir .. "/keep.txt", "keep me")
      local rc, out, err = run(dir, c[1])
      assert.are.same({ 1, "", "zazurade: " .. c[2] .. "\n" }, { rc, out, err }, c[1])
      assert.are.equal("keep me", h.read_file(dir .. "/keep.txt"), c[1])
    end
    -- the longest message hide takes still reads
    assert.are.equal(0, (run(dir, "Z hide full.bmp 'fifty-four is the most hide takes: 123456789012345678' ok.bmp")))
    assert.are.same({ 0, "fifty-four is the most hide takes: 123456789012345678\n", "" }, { run(dir, "Z reveal ok.bmp") })
  end)

  it("stops on Ctrl-C and SIGTERM with one line, no temporary and the old output kept", function()
    assert.are.equal(0, (run(dir, "Z keygen -b 2048 -s 8 k > /dev/null")))
    -- enough blocks for a few seconds on one thread
    assert.are.equal(0, (run(dir, "head -c 3000000 /dev/zero | Z encrypt -k k/k_public.key -o c.txt")))
    for _, sig in ipairs({ { "INT", 130, "interrupted" }, { "TERM", 143, "terminated" } }) do
      h.write_file(dir .. "/old.bin", "the old output")
      -- the tool itself in the background (the shell function would put a shell between)
      local line = ("%s decrypt -j 1 -k k/k_private.key c.txt old.bin & pid=$!; sleep 1.5; kill -%s $pid; " ..
                    "wait $pid; echo $? > rc"):format(tool, sig[1])
      local _, _, err = run(dir, line)
      assert.are.equal(tostring(sig[2]) .. "\n", h.read_file(dir .. "/rc"), sig[1])
      assert.are.equal("zazurade: " .. sig[3] .. "\n", err, sig[1])
      assert.are.equal("the old output", h.read_file(dir .. "/old.bin"), sig[1])
      local p = io.popen("ls -a " .. q(dir))
      local listing = p:read("*a")
      p:close()
      assert.is_nil(listing:find("%.tmp"), listing)
    end
  end)


  it("shows progress on a terminal: bytes done, total, rate and time left", function()
    local cli = require "zazurade.cli"
    assert.are.equal("zazurade: decrypt: 10.0 MiB of 40.0 MiB (25%), 2.0 MiB/s, 15 s left",
                     cli.progress_line("decrypt", 10 * 2 ^ 20, 40 * 2 ^ 20, 5))
    assert.are.equal("zazurade: encrypt: 3.0 MiB, 1.5 MiB/s", cli.progress_line("encrypt", 3 * 2 ^ 20, nil, 2))
    assert.are.equal("zazurade: decrypt: 1.0 MiB of 512.0 MiB (0%), 0.1 MiB/s, 1 h 25 min left",
                     cli.progress_line("decrypt", 2 ^ 20, 512 * 2 ^ 20, 10))
    -- through a terminal (script(1) gives the tool one): the line comes once the work has taken
    -- a second, on standard error only
    if os.execute("command -v script > /dev/null") ~= 0 and os.execute("command -v script > /dev/null") ~= true then
      return
    end
    assert.are.equal(0, (run(dir, "Z keygen -b 2048 -s 6 k > /dev/null")))
    assert.are.equal(0, (run(dir, "head -c 700000 /dev/zero | Z encrypt -k k/k_public.key -o c.txt")))
    local rc = run(dir, ("script -qfec %s /dev/null > tty.txt"):format(
      q(tool .. " decrypt -j 1 -k k/k_private.key c.txt out.bin")))
    assert.are.equal(0, rc)
    local screen = h.read_file(dir .. "/tty.txt")
    assert.truthy(screen:find("zazurade: decrypt: [%d.]+ MiB of 1%.2 MiB %(%d+%%%), [%d.]+ MiB/s, %d+ s left"), screen)
    assert.are.equal(700000, #h.read_file(dir .. "/out.bin"))
  end)

  it("round-trips fresh keys of many sizes through every key command: keygen, encrypt, decrypt, message, export, import", function()
    math.randomseed(os.time())
    -- Sizes at byte boundaries, where export used to stop (4096 and above), the largest size,
    -- and a fresh random size on every run.
    local sizes = { 784, 1023, 2049, 3072, 4096, 4100, 8192, math.random(785, 4200) }
    -- An 8192-bit key takes minutes on a 32-bit build.
    if os.getenv("NORVA_NARROW_WORDS") then table.remove(sizes, 7) end
    -- each export form with the openssl commands that check its private and its public key
    local forms = {
      { "", "openssl pkey -in p.key -check -noout", "openssl pkey -pubin -in n.key -noout" },
      { "--format der ", "openssl pkey -inform DER -in p.key -check -noout",
        "openssl pkey -pubin -inform DER -in n.key -noout" },
      { "--pkcs1 ", "openssl rsa -in p.key -check -noout", "openssl rsa -RSAPublicKey_in -in n.key -noout" },
      { "--pkcs1 --format der ", "openssl rsa -inform DER -in p.key -check -noout",
        "openssl rsa -RSAPublicKey_in -inform DER -in n.key -noout" },
    }
    for i, bits in ipairs(sizes) do
      local name, what = "k" .. i, bits .. " bits"
      local pub, priv = ("%s/%s_public.key"):format(name, name), ("%s/%s_private.key"):format(name, name)
      assert.are.equal(0, (run(dir, ("Z keygen -b %d %s > /dev/null"):format(bits, name))), what)
      local secret = random_bytes(math.floor(3 * bits / 8) + 17)
      h.write_file(dir .. "/plain.bin", secret)
      assert.are.same({ 0, "", "" }, { run(dir, ("Z encrypt -k %s plain.bin c.txt"):format(pub)) }, what)
      assert.are.same({ 0, secret, "" }, { run(dir, "Z decrypt -j 3 -k " .. priv .. " c.txt") }, what)
      assert.are.same({ 0, "", "" }, { run(dir, ("Z message -k %s -o m.msg 'for %d bits'"):format(pub, bits)) }, what)
      assert.are.same({ 0, "for " .. bits .. " bits", "" }, { run(dir, "Z decrypt -k " .. priv .. " m.msg") }, what)
      for _, f in ipairs(forms) do
        local how = what .. " " .. f[1]
        local rc, _, err = run(dir, ("Z export %s-o p.key %s && Z export %s%s > n.key && %s > /dev/null && %s > /dev/null")
                                    :format(f[1], priv, f[1], pub, f[2], f[3]))
        assert.are.same({ 0, "" }, { rc, err }, how)
        os.remove(dir .. "/back_private.key")
        os.remove(dir .. "/back_public.key")
        assert.are.equal(0, (run(dir, "Z import p.key back > /dev/null")), how)
        assert.are.equal(h.read_file(dir .. "/" .. priv), h.read_file(dir .. "/back_private.key"), how)
        assert.are.equal(h.read_file(dir .. "/" .. pub), h.read_file(dir .. "/back_public.key"), how)
        os.remove(dir .. "/only_public.key")
        assert.are.equal(0, (run(dir, "Z import n.key only > /dev/null")), how)
        assert.are.equal(h.read_file(dir .. "/" .. pub), h.read_file(dir .. "/only_public.key"), how)
      end
    end
  end)

end)
