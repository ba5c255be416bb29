-- The tool's export and import commands with the openssl tool on the other side: the installed
-- copy when there is one (as cli_spec runs it), else the checkout's script.
local h = testhelp

local q = h.q
local tool = h.tool_command()

-- Runs a shell line in dir in which "Z" stands for the tool; returns code, stdout, stderr.
local function run(dir, line)
  local cmd = ("cd %s && Z() { %s \"$@\"; }; %s > .out 2> .err"):format(q(dir), tool, line)
  local rc = os.execute(cmd)
  if type(rc) ~= "number" then rc = rc and 0 or 1 end
  if rc > 255 then rc = math.floor(rc / 256) end
  return rc, h.read_file(dir .. "/.out") or "", h.read_file(dir .. "/.err") or ""
end

local mode_of = h.file_mode

if testhelp.windows then
  -- The tool and the openssl tool through a POSIX shell; the key formats themselves are checked
  -- on Windows by the C++ units.
  describe("zazurade export and import", function() pending("POSIX only") end)
  return
end

describe("zazurade export and import", function()
  local dir
  before_each(function() dir = h.tmpdir() end)
  after_each(function() h.rmtree(dir) end)

  it("exports key files that OpenSSL checks and imports them back unchanged", function()
    assert.are.equal(0, (run(dir, "Z keygen -b 1024 -s 77 k")))
    local rc, out, err = run(dir, "Z export k/k_private.key > p8.pem && openssl pkey -in p8.pem -check -noout")
    assert.are.equal(0, rc, err)
    assert.truthy(h.read_file(dir .. "/p8.pem"):find("^%-%-%-%-%-BEGIN PRIVATE KEY%-%-%-%-%-\n"))
    rc, _, err = run(dir, "Z export --pkcs1 --format der -o rsa.der k/k_private.key && " ..
                          "openssl rsa -inform DER -in rsa.der -check -noout")
    assert.are.equal(0, rc, err)
    assert.are.equal("600", mode_of(dir .. "/rsa.der"))
    -- a private key replacing a readable file leaves it readable by its owner only
    h.write_file(dir .. "/wide.pem", "old\n")
    os.execute("chmod 644 " .. q(dir .. "/wide.pem"))
    assert.are.equal(0, (run(dir, "Z export -o wide.pem k/k_private.key")))
    assert.are.equal("600", mode_of(dir .. "/wide.pem"))
    assert.are.equal(0, (run(dir, "Z export -o wide.pub k/k_public.key")))
    rc, out, err = run(dir, "Z export --pkcs1 k/k_public.key | openssl rsa -RSAPublicKey_in -modulus -noout")
    assert.are.equal(0, rc, err)
    assert.are.equal("Modulus=" .. h.read_file(dir .. "/k/k_public.key"):gsub("%s", "") .. "\n", out)

    rc, out, err = run(dir, "Z import rsa.der back")
    assert.are.same({ 0, "back_private.key\nback_public.key\n" }, { rc, out }, err)
    assert.are.equal(h.read_file(dir .. "/k/k_private.key"), h.read_file(dir .. "/back_private.key"))
    assert.are.equal(h.read_file(dir .. "/k/k_public.key"), h.read_file(dir .. "/back_public.key"))
    assert.are.equal("600", mode_of(dir .. "/back_private.key"))
    -- never overwritten: status 1, the reason, the files as they were
    h.write_file(dir .. "/back_public.key", "keep me\n")
    os.remove(dir .. "/back_private.key")
    rc, out, err = run(dir, "cat p8.pem | Z import - back")
    assert.are.same({ 1, "" }, { rc, out })
    assert.truthy(err:find("back_public.key exists", 1, true), err)
    assert.are.equal("keep me\n", h.read_file(dir .. "/back_public.key"))
    assert.is_nil(h.read_file(dir .. "/back_private.key"))
    rc, out = run(dir, "Z export k/k_public.key | Z import - pub")
    assert.are.same({ 0, "pub_public.key\n" }, { rc, out })
  end)

  it("imports OpenSSL's keys and decrypts what OpenSSL encrypts with them", function()
    local rc, out, err = run(dir, "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 " ..
                                  "-outform DER -out theirs.der 2>/dev/null && Z import theirs.der theirs")
    assert.are.same({ 0, "theirs_private.key\ntheirs_public.key\n" }, { rc, out }, err)
    h.write_file(dir .. "/note.txt", "from openssl, for zazurade")
    rc, out, err = run(dir, "openssl pkeyutl -encrypt -inkey theirs.der -keyform DER -pkeyopt " ..
                            "rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256 " ..
                            "-in note.txt | base64 -w0 > note.b64 && Z decrypt -k theirs_private.key note.b64")
    assert.are.same({ 0, "from openssl, for zazurade" }, { rc, out }, err)

    rc, out, err = run(dir, "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem && " ..
                            "Z import --format pem ec.pem")
    assert.are.same({ 0, "usr_private.ecs\nusr_public.ecs\n" }, { rc, out }, err)
    rc, out, err = run(dir, "openssl ec -in ec.pem -pubout -conv_form compressed -outform DER 2>/dev/null" ..
                            " | tail -c 33 | od -An -tx1 | tr -d ' \\n'")
    assert.are.equal(0, rc, err)
    assert.are.equal(out .. "\n", h.read_file(dir .. "/usr_public.ecs"))
    rc, _, err = run(dir, "Z export --pkcs1 usr_private.ecs | openssl ec -check -noout")
    assert.are.equal(0, rc, err)
    rc, _, err = run(dir, "Z export --compressed --format der usr_public.ecs | openssl pkey -pubin -inform DER -noout")
    assert.are.equal(0, rc, err)
    rc, _, err = run(dir, "Z import ec.pem")
    assert.are.equal(1, rc)
    assert.truthy(err:find("usr_public.ecs exists", 1, true), err)
  end)

  it("refuses what it cannot take with status 1 and misuse with status 2", function()
    h.write_file(dir .. "/junk.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")
    for line, code in pairs({
      ["Z import junk.pem x"] = 1, ["Z import missing.pem x"] = 1, ["Z export missing.key"] = 1,
      ["Z export junk.pem"] = 1, ["Z export --format xml k.key"] = 2, ["Z export --pkcs1 --pkcs8 k.key"] = 2,
      ["Z import"] = 2,
    }) do
      local rc, out, err = run(dir, line)
      assert.are.same({ code, "" }, { rc, out }, line)
      assert.truthy(err:find("zazurade", 1, true), line)
    end
    local rc, _, err = run(dir, "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out k.pem " ..
                                "2>/dev/null && Z import k.pem")
    assert.are.equal(2, rc)
    assert.truthy(err:find("needs a NAME", 1, true), err)
    rc, _, err = run(dir, "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 " ..
                          "-pkeyopt rsa_keygen_pubexp:3 -out e3.pem 2>/dev/null && Z import e3.pem e3")
    assert.are.equal(1, rc)
    assert.truthy(err:find("e3.pem: unsupported key type: RSA with e = 65537 and P-256 only", 1, true), err)
    -- An input without end, or far too long for a key, is refused after the first 64 KiB
    -- rather than read whole into memory; the limits end a regression instead of letting it
    -- hang or eat the host (the sanitizers' shadow memory does not fit under a memory limit).
    local limit = "ulimit -t 30; " .. (os.getenv("NORVA_SANITIZE") and "" or "ulimit -v 1000000; ")
    for line, source in pairs({ ["Z import /dev/zero big"] = "/dev/zero", ["yes | Z import - big"] = "standard input" }) do
      rc, out, err = run(dir, "(" .. limit .. line .. ")")
      assert.are.same({ 1, "" }, { rc, out }, line)
      assert.truthy(err:find("zazurade: " .. source .. ": .*%(51%)"), line .. ": " .. err)
    end
  end)
end)
