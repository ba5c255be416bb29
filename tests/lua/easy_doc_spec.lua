-- docs/easy.md must run as it stands: its Lua blocks, in order, as one script in a scratch
-- directory, printing what each "--> text" comment says, in that order.
local h = testhelp

describe("docs/easy.md", function()
  it("runs end to end and prints what its comments promise", function()
    local text = assert(h.read_file(h.source .. "/docs/easy.md"))
    local blocks, expected = {}, {}
    for code in text:gmatch("```lua\n(.-)```") do
      blocks[#blocks + 1] = code
      for line in code:gmatch("[^\n]+") do
        local want = line:match("%-%-> (.*)$")
        if want then expected[#expected + 1] = want end
      end
    end
    assert.is_true(#expected >= 20)
    local dir = h.tmpdir()
    h.write_file(dir .. "/doc.lua", table.concat(blocks, "\n"))
    local rc = os.execute(h.in_dir(dir, h.child_env(), h.host .. " doc.lua > out.txt 2>&1"))
    local out = (h.read_file(dir .. "/out.txt") or ""):gsub("\r\n", "\n")
    h.rmtree(dir)
    assert.is_true(rc == 0 or rc == true, out)
    local lines = {}
    for line in out:gmatch("[^\n]*") do lines[#lines + 1] = line end
    -- each promise on a line of its own, in order
    local at = 1
    for _, want in ipairs(expected) do
      while at <= #lines and lines[at] ~= want do at = at + 1 end
      assert.is_true(at <= #lines, "missing or out of order: " .. want .. "\n" .. out)
      at = at + 1
    end
  end)
end)
