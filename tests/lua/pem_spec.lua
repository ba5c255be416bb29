-- tools/key2pem.sh (now a wrapper of `zazurade export`) turns our key files into PEM keys that
-- the openssl tool accepts, and data encrypted by OpenSSL with the PEM public key decrypts with
-- our private key file.
local z = require "zazurade"
local easy = require "zazurade.easy"
local h = testhelp

-- With this process's module paths, so that the checkout's tool it runs loads under plain busted.
local script = h.with_module_paths(h.q(h.source .. "/tools/key2pem.sh"))

local function sh(dir, cmd)
  -- The script runs the tool with $LUA: the host of this suite, which can load this build.
  local host = os.getenv("NORVA_LUA_HOST") or "lua5.1"
  local rc = os.execute(("cd '%s' && export LUA='%s' && %s > out 2> err"):format(dir, host, cmd))
  if type(rc) ~= "number" then rc = rc and 0 or 1 end
  return rc, h.read_file(dir .. "/out") or "", h.read_file(dir .. "/err") or ""
end

if testhelp.windows then
  -- tools/key2pem.sh is a POSIX shell script.
  describe("key2pem.sh", function() pending("POSIX only") end)
  return
end

describe("key2pem.sh", function()
  it("makes PEM keys OpenSSL checks and uses with our key files", function()
    local dir = h.tmpdir()
    local env = z.nrv_create_env(1024, 0)
    assert.are.equal(0, z.nrv_new_keypair(env, 1024))
    assert.are.equal(0, z.nrv_write_keypair(env, dir .. "/k_private.key", dir .. "/k_public.key"))
    local _, _, _, n = z.nrv_get_keypair(env, 0, 0, 0)

    local rc, _, err = sh(dir, script .. " private k_private.key > priv.pem && openssl pkey -in priv.pem -check -noout")
    assert.are.equal(0, rc, err)
    rc, _, err = sh(dir, script .. " public k_public.key > pub.pem && openssl rsa -pubin -in pub.pem -modulus -noout")
    assert.are.equal(0, rc, err)
    assert.are.equal("Modulus=" .. n .. "\n", h.read_file(dir .. "/out"))

    -- OpenSSL encrypts one block with the PEM public key; our private key decrypts it.
    h.write_file(dir .. "/note.txt", "interoperable at last")
    rc, _, err = sh(dir, "openssl pkeyutl -encrypt -pubin -inkey pub.pem -pkeyopt rsa_padding_mode:oaep" ..
      " -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256 -in note.txt | base64 -w0")
    assert.are.equal(0, rc, err)
    local text = h.read_file(dir .. "/out")
    z.nrv_set_rsa_dir(env, 1)
    assert.are.equal("interoperable at last", easy.decrypt(env, text))

    -- And the private PEM decrypts what we encrypt.
    local ours = assert(easy.encrypt(env, "and back again"))
    h.write_file(dir .. "/ours.b64", ours)
    rc, _, err = sh(dir, "base64 -d ours.b64 > ours.bin && openssl pkeyutl -decrypt -inkey priv.pem" ..
      " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256 -in ours.bin")
    assert.are.equal(0, rc, err)
    assert.are.equal("and back again", h.read_file(dir .. "/out"))

    z.nrv_delete_env(env)
    h.rmtree(dir)
  end)

  it("refuses a file that holds no key", function()
    local dir = h.tmpdir()
    h.write_file(dir .. "/empty.key", "")
    assert.are_not.equal(0, (sh(dir, script .. " private empty.key")))
    assert.are_not.equal(0, (sh(dir, script .. " public missing.key")))
    assert.are_not.equal(0, (sh(dir, script .. " other empty.key")))
    -- the kind named must be the kind the file holds
    local env = z.nrv_create_env(1024, 0)
    assert.are.equal(0, z.nrv_new_keypair(env, 1024))
    assert.are.equal(0, z.nrv_write_keypair(env, dir .. "/k_private.key", dir .. "/k_public.key"))
    z.nrv_delete_env(env)
    assert.are_not.equal(0, (sh(dir, script .. " private k_public.key")))
    assert.are_not.equal(0, (sh(dir, script .. " public k_private.key")))
    h.rmtree(dir)
  end)
end)
