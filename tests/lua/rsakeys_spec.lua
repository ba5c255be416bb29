local z = require "zazurade"

describe("RSA key rows", function()
  local dir, env
  before_each(function()
    dir = testhelp.tmpdir()
    env = z.nrv_create_env(1024, 0)
  end)
  after_each(function()
    z.nrv_delete_env(env)
    testhelp.rmtree(dir)
  end)

  it("check their arguments", function()
    local function err_of(f, ...)
      local ok, msg = pcall(f, ...)
      assert.is_false(ok)
      return msg
    end
    assert.matches("Error in nrv_new_keypair %(arg 2%), expected 'int' got 'string'$",
      err_of(z.nrv_new_keypair, env, "x"))
    assert.matches("Error in nrv_get_keypair expected 4..4 args, got 1$", err_of(z.nrv_get_keypair, env))
    assert.matches("Error in nrv_write_keypair expected 3..3 args, got 2$", err_of(z.nrv_write_keypair, env, "a"))
    assert.matches("Error in nrv_gen_keypair %(arg 3%), expected 'char const %*' got 'table'$",
      err_of(z.nrv_gen_keypair, 784, 1, {}))
  end)

  it("generate, write and read back a key pair", function()
    assert.are.equal(0, z.nrv_keys_loaded(env))
    local status, p, q, n = z.nrv_get_keypair(env, 0, 0, 0)
    assert.are.same({24, "", "", ""}, {status, p, q, n})

    assert.are.equal(0, z.nrv_new_keypair(env, 1024))
    assert.are.equal(z.NRVPAR_PUBKEY + z.NRVPAR_PRIVKEY, z.nrv_keys_loaded(env))
    status, p, q, n = z.nrv_get_keypair(env, 0, 0, 0)
    assert.are.equal(0, status)
    assert.are.equal(256, #n)
    assert.is_nil(n:find("[^0-9A-F]"))

    local priv, pub = dir .. "/k_private.key", dir .. "/k_public.key"
    assert.are.equal(0, z.nrv_write_keypair(env, priv, pub))
    assert.are.equal(testhelp.text(p .. "\n" .. q .. "\n"), testhelp.read_file(priv))
    -- Owner-only: mode 0600 here; on Windows a DACL, which the C++ platform tests check.
    if not testhelp.windows then
      assert.are.equal("rw-------", require("lfs").attributes(priv, "permissions"))
    end
    assert.are.equal(0, z.nrv_write_keypair(env, nil, nil))

    local other = z.nrv_create_env(1024, 0)
    assert.are.equal(z.NRVERR_FILE_NOT_FOUND, z.nrv_read_public_key(other, dir .. "/missing"))
    assert.are.equal(0, z.nrv_read_public_key(other, pub))
    assert.are.equal(z.NRVPAR_PUBKEY, z.nrv_keys_loaded(other))
    assert.are.equal(0, z.nrv_read_private_key(other, priv))
    assert.are.same({0, p, q, n}, {z.nrv_get_keypair(other, 0, 0, 0)})
    assert.are.equal(z.NRVERR_ALREADY_LOADED, z.nrv_parse_keypair(other))
    z.nrv_delete_env(other)

    local third = z.nrv_create_env(1024, 0)
    assert.are.equal(0, z.nrv_load_public_key(third, n:lower()))
    assert.are.equal(0, z.nrv_load_private_key(third, p, q))
    assert.are.same({0, p, q, n}, {z.nrv_get_keypair(third, 0, 0, 0)})
    z.nrv_delete_env(third)

    assert.are.equal(0, z.nrv_write_keypair_carr(env, dir .. "/p.c", dir .. "/n.c"))
    assert.truthy(testhelp.read_file(dir .. "/p.c"):find("^#include \"norva.h\"" .. testhelp.eol .. "//Designated for PRODUCT ID: NULL" .. testhelp.eol))
  end)

  it("hand back key texts that fill the 2048-byte outputs", function()
    local big = z.nrv_create_env(8192, 0)
    local n = "C" .. ("3"):rep(2046)
    z.nrv_load_private_key(big, "B", "D")
    z.nrv_load_public_key(big, n)
    assert.are.same({0, "B", "D", n}, {z.nrv_get_keypair(big, 0, 0, 0)})
    z.nrv_load_public_key(big, n .. "3")
    assert.are.same({z.NRVERR_INPUT_TOO_BIG, "", "", ""}, {z.nrv_get_keypair(big, 0, 0, 0)})
    z.nrv_delete_env(big)
  end)

  it("report failures as statuses", function()
    assert.are.equal(z.NRVERR_INVALID_NULL, z.nrv_new_keypair(nil, 1024))
    assert.are.equal(z.NRVERR_SHORT_KEY, z.nrv_new_keypair(env, 783))
    assert.are.equal(0, z.nrv_keys_loaded(nil))
    assert.are.equal(z.NRVERR_INVALID_NULL, z.nrv_load_public_key(env, nil))
    assert.are.equal(z.NRVERR_INVALID_KEY, z.nrv_load_public_key(env, "12G4"))
    assert.are.equal(z.NRVERR_NOT_AVAILABLE, z.nrv_write_keypair(env, dir .. "/a", dir .. "/b"))
    assert.is_nil(testhelp.read_file(dir .. "/a"))
    -- The command refuses these before it writes anything.
    assert.are.equal(z.NRVERR_SHORT_KEY, z.nrv_gen_keypair(500, 1, "x"))
    assert.are.equal(z.NRVERR_INVALID_INPUT, z.nrv_gen_keypair(784, 1, ""))
  end)
end)
