local z = require "zazurade"

-- every exported status constant
local function status_constants()
  local t = {}
  for name, value in pairs(z) do
    if type(value) == "number" and (name == "NRV_OK" or name:match("^NRVERR_")) then t[name] = value end
  end
  return t
end

describe("catalogue without an environment", function()
  it("names every exported status by its constant's name", function()
    local n = 0
    for name, value in pairs(status_constants()) do
      local macro = z.nrv_errmacro(nil, value)
      if value == 17 or value == 19 then
        assert.are.equal(name .. " ", macro)
      else
        assert.are.equal(name, macro)
      end
      local status, msg = z.nrv_get_errmsg(nil, value, 0)
      assert.are.equal(0, status)
      assert.are.equal(z.nrv_errmsg(nil, value), msg)
      n = n + 1
    end
    assert.are.equal(34, n)
  end)

  it("gives the texts of the rows", function()
    assert.are.equal("No Errors", z.nrv_errmsg(nil, 0))
    assert.are.equal("NRV_OK", z.nrv_errmacro(nil, 0))
    assert.are.equal("NRVERR_UNABLE_TO_OPEN_FILE ", z.nrv_errmacro(nil, 17))
    assert.are.equal("NRVERR_OPERATION_FAILED ", z.nrv_errmacro(nil, 19))
    assert.are.equal("The key lenght is invalid", z.nrv_errmsg(nil, 23))
    assert.are.equal("First card for error codes. Not a valid error code", z.nrv_errmsg(nil, 1))
    assert.are.equal("Last card for error codes. Not a valid error code", z.nrv_errmsg(nil, 52))
    assert.are.equal("Private key file '<product-id>_private.key' already exists", z.nrv_errmsg(nil, 35))
    local long = z.nrv_errmsg(nil, 45)
    assert.are.equal(77, #long)
    assert.are.equal("Input buffer to be encrypted or decrypted is too long for underlying keysize.", long)
  end)

  it("gives 27 and the invalid text for codes without a row", function()
    for _, code in ipairs({ -1, 5, 18, 33, 53, 60, 99999 }) do
      assert.are.equal("Invalid error code", z.nrv_errmsg(nil, code))
      assert.are.equal("Invalid error code", z.nrv_errmacro(nil, code))
      assert.are.same({ 27, "Invalid error code" }, { z.nrv_get_errmsg(nil, code, 0) })
    end
  end)

  it("takes nil for the error context and last error", function()
    assert.is_nil(z.nrv_errctx(nil))
    assert.are.equal(1, select("#", z.nrv_errctx(nil)))
    assert.are.equal(0, select("#", z.nrv_set_lasterr(nil, 3)))
  end)
end)
