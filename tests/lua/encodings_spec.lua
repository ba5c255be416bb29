local z = require "zazurade"

describe("nrv_base16 from a script", function()
  it("gives the empty text for a nil pointer and nil above 1024 bytes", function()
    assert.are.equal("", z.nrv_base16(nil, 0))
    assert.are.equal("", z.nrv_base16(nil, 1024))
    assert.is_nil(z.nrv_base16(nil, 1025))
    assert.are.equal(1, select("#", z.nrv_base16(nil, 1025)))
  end)
end)
