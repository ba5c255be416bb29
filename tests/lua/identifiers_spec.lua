local z = require "zazurade"

describe("identifiers", function()
  local env
  before_each(function() env = z.nrv_create_env(1024, 0) end)
  after_each(function() z.nrv_delete_env(env) end)

  it("repeat for a positive seed and continue for a negative one", function()
    assert.are.same({ 0, "3B5C2DA581462520" }, { z.nrv_gen_rkey(env, 1, 16, 16, 0) })
    assert.are.same({ 0, "DACE40FB3C243B4F" }, { z.nrv_gen_rkey(env, -1, 16, 16, 0) })
    assert.are.same({ 0, "3B5C2DA581464520BACE40FB3C243B4F" }, { z.nrv_gen_uuid(env, 1, 0) })
    assert.are.same({ 0, "3B5C2DA58146" }, { z.nrv_gen_product_id(env, 1, 0) })
    -- the three share the environment's sequence
    z.nrv_gen_product_id(env, 1, 0)
    assert.are.same({ 0, "2520DACE" }, { z.nrv_gen_rkey(env, -1, 8, 16, 0) })
  end)

  it("pick the letter set from the base", function()
    assert.are.equal("2H6DH5K4LWACOC4WMMSM", select(2, z.nrv_gen_rkey(env, 12345, 20, 32, 0)))
    assert.are.equal("an+jH9q8L2giOicWMMSs", select(2, z.nrv_gen_rkey(env, 12345, 20, 64, 0)))
    local hex = select(2, z.nrv_gen_rkey(env, 12345, 20, 16, 0))
    assert.matches("^[0-9A-F]+$", hex)
    for _, base in ipairs({ 10, 0, -3, 33 }) do
      assert.are.equal(hex, select(2, z.nrv_gen_rkey(env, 12345, 20, base, 0)))
    end
  end)

  it("accept lengths 0 to 254 only", function()
    assert.are.same({ 0, "" }, { z.nrv_gen_rkey(env, 1, 0, 16, 0) })
    local status, text = z.nrv_gen_rkey(env, 1, 254, 64, 0)
    assert.are.equal(0, status)
    assert.are.equal(254, #text)
    for _, n in ipairs({ 255, -1, 100000 }) do
      assert.are.same({ 23, "" }, { z.nrv_gen_rkey(env, 1, n, 16, 0) })
    end
    -- a refused length draws nothing
    z.nrv_gen_rkey(env, 1, 4, 16, 0)
    z.nrv_gen_rkey(env, -1, 255, 16, 0)
    assert.are.equal("2DA5", select(2, z.nrv_gen_rkey(env, -1, 4, 16, 0)))
  end)

  it("give the same text for one seed on two environments", function()
    local other = z.nrv_create_env(2048, 0)
    assert.are.equal(select(2, z.nrv_gen_uuid(env, 777, 0)), select(2, z.nrv_gen_uuid(other, 777, 0)))
    z.nrv_delete_env(other)
  end)

  it("seed 0 with the current second", function()
    for _ = 1, 3 do
      local t = os.time()
      local _, a = z.nrv_gen_rkey(env, 0, 16, 16, 0)
      local _, b = z.nrv_gen_rkey(env, 0, 16, 16, 0)
      if os.time() == t then
        assert.are.equal(a, b)
        return
      end
    end
    error("clock kept changing")
  end)

  it("lay out version-4 UUIDs", function()
    z.nrv_gen_uuid(env, 4242, 0)
    for _ = 1, 200 do
      local status, uuid = z.nrv_gen_uuid(env, -1, 0)
      assert.are.equal(0, status)
      assert.matches("^%x%x%x%x%x%x%x%x%x%x%x%x4%x%x%x[89AB]%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x$", uuid)
      assert.is_nil(uuid:find("[a-f]"))
    end
  end)

  it("report a missing environment or key context", function()
    for _, f in ipairs({
      function(e) return z.nrv_gen_rkey(e, 1, 16, 16, 0) end,
      function(e) return z.nrv_gen_uuid(e, 1, 0) end,
      function(e) return z.nrv_gen_product_id(e, 1, 0) end,
    }) do
      assert.are.same({ 4, "" }, { f(nil) })
      local bare, status = z.nrv_create_env(783, 0)
      assert.are.equal(26, status)
      assert.are.same({ 29, "" }, { f(bare) })
      z.nrv_delete_env(bare)
    end
  end)
end)
