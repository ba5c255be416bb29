local z = require "zazurade"

describe("environment from a script", function()
  it("reports the key-size rule through the status", function()
    local cases = { {2048, 0}, {784, 0}, {800, 0}, {801, 0}, {783, 26}, {0, 26}, {-1, 26} }
    for _, c in ipairs(cases) do
      local env, status = z.nrv_create_env(c[1], 0)
      assert.are.equal(c[2], status, "keybits " .. c[1])
      assert.are.equal("struct NRVENV *|pNRVENV", swig_type(env))
      assert.are.equal(0, z.nrv_delete_env(env))
    end
  end)

  it("lets a released handle read as a null environment", function()
    local env = z.nrv_create_env(1024, 0)
    local alias = env
    assert.are.equal("", z.nrv_errctx(env))
    assert.are.equal(0, z.nrv_delete_env(env))
    assert.is_nil(z.nrv_errctx(alias))
    assert.are.same({ 4, "" }, { z.nrv_gen_uuid(env, 1, 0) })
    assert.are.equal(0, z.nrv_delete_env(env))
    assert.are.equal("struct NRVENV *|pNRVENV", swig_type(env))
  end)

  it("releases nothing for nil", function()
    assert.are.equal(0, z.nrv_delete_env(nil))
    assert.are.equal(0, z.nrv_free_env(nil))
  end)

  it("takes the catalogue lookups through an environment", function()
    local env = z.nrv_create_env(1024, 0)
    assert.are.equal(77, #z.nrv_errmsg(env, 45))
    assert.are.equal("NRVERR_UNABLE_TO_OPEN_FILE ", z.nrv_errmacro(env, 17))
    assert.are.same({ 0, "Key under operation is too short" }, { z.nrv_get_errmsg(env, 26, 0) })
    assert.are.same({ 27, "Invalid error code" }, { z.nrv_get_errmsg(env, 60, 0) })
    for _, code in ipairs({ 53, -1, 99999 }) do
      assert.are.equal("Invalid error code", z.nrv_errmsg(env, code))
    end
    assert.are.equal(0, select("#", z.nrv_set_lasterr(env, 12345)))
    assert.are.equal("Error in allocating memory", z.nrv_errmsg(env, 2))
    z.nrv_delete_env(env)
  end)
end)
