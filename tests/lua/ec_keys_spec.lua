-- nrv_gen_keypair_ecp from scripts. The command writes into the working directory, which a Lua
-- script cannot change, so the calls run in a child interpreter started in a scratch directory.
local z = require "zazurade"

local function run_in(dir, code)
  local cmd = testhelp.in_dir(dir, testhelp.child_env(),
    ("%s -e \"local z = require 'zazurade'; %s\""):format(testhelp.host, code))
  local pipe = io.popen(cmd)
  local out = pipe:read("*a")
  pipe:close()
  return out
end

describe("nrv_gen_keypair_ecp", function()
  it("writes the two key files once and then refuses to replace them", function()
    local dir = testhelp.tmpdir()
    local out = run_in(dir, "print(z.nrv_gen_keypair_ecp(256, 5)); print(z.nrv_gen_keypair_ecp(0, 6))")
    local pub = testhelp.read_file(dir .. "/usr_public.ecs")
    local priv = testhelp.read_file(dir .. "/usr_private.ecs")
    testhelp.rmtree(dir)
    assert.are.equal("0\n" .. z.NRVERR_PUBKEY_FILE_EXISTS .. "\n", out)
    assert.is_truthy(pub:match("^0[23]" .. ("%x"):rep(64) .. testhelp.eol .. "$"))
    assert.is_truthy(priv:match("^%x+" .. testhelp.eol .. "$"))
  end)

  it("takes exactly two integer arguments", function()
    local ok, msg = pcall(z.nrv_gen_keypair_ecp, 256)
    assert.is_false(ok)
    assert.matches("Error in nrv_gen_keypair_ecp expected 2..2 args, got 1$", msg)
    ok, msg = pcall(z.nrv_gen_keypair_ecp, 256, "seed")
    assert.is_false(ok)
    assert.matches("%(arg 2%), expected 'int' got 'string'$", msg)
  end)
end)
