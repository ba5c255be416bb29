-- The README's tour must run as it stands: its Lua blocks, in order, as one script in a scratch
-- directory, on the host running this suite.
local h = testhelp

local function readme_blocks()
  local text = assert(h.read_file(testhelp.source .. "/README.md"))
  local blocks = {}
  for code in text:gmatch("```lua\n(.-)```") do blocks[#blocks + 1] = code end
  return blocks
end

describe("README tour", function()
  it("runs end to end and prints what its comments promise", function()
    local blocks = readme_blocks()
    assert.is_true(#blocks >= 5)
    local dir = h.tmpdir()
    h.write_file(dir .. "/tour.lua", table.concat(blocks, "\n"))
    local cmd = h.in_dir(dir, h.child_env(), h.host .. " tour.lua > out.txt 2>&1")
    local rc = os.execute(cmd)
    local out = (h.read_file(dir .. "/out.txt") or ""):gsub("\r\n", "\n")
    h.rmtree(dir)
    assert.are.equal(0, rc, out)
    for _, expected in ipairs({
      "1.2.285 (Win32x86 Release Build XVBT)",
      "NRVERR_SHORT_KEY\tKey under operation is too short",
      "meet me at noon",
      "0\t344",
      "\nhello\n",
      "#----- BEGIN USER MSG  -----",
      "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45",
      "a9993e364706816aba3e25717850c26c9cd0d89d",
      "3B5C2DA581464520BACE40FB3C243B4F",
      "2H6DH5K4LWACOC4WMMSM",
      "Zm9vYmFy",
    }) do
      assert.truthy(out:find(expected, 1, true), "missing in the output: " .. expected .. "\n" .. out)
    end
    assert.truthy(out:match("\n0[23]%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x%x\n"))
  end)

  it("frees every environment it makes, after its last use", function()
    local code = table.concat(readme_blocks(), "\n")
    local made, freed = {}, {}
    for name in code:gmatch("local ([%w_]+)[%w_, ]* = [^\n]*nrv_create_env") do made[#made + 1] = name end
    for name in code:gmatch("local ([%w_]+)[%w_, ]* = assert%(easy%.key_file") do made[#made + 1] = name end
    for _, name in ipairs(made) do
      local at = code:find("nrv_delete_env%(" .. name .. "%)") or code:find("easy%.close%(" .. name .. "%)")
      assert.truthy(at, name .. " is never freed")
      local defined = code:find("local " .. name .. "[%w_, ]* =")
      assert.truthy(defined < at, name .. " is freed before it is made")
      assert.is_nil(code:find("[^%w_]" .. name .. "[^%w_]", code:find("\n", at)), name .. " is used after it is freed")
      freed[#freed + 1] = name
    end
    assert.is_true(#freed >= 4)
  end)
end)

describe("the demo", function()
  it("runs and shows zazurade.easy and zazurade.pem too", function()
    -- its scratch directory comes from os.tmpname, mkdir -p and rm -rf
    if h.windows then return pending("POSIX only") end
    local dir = h.tmpdir()
    local cmd = h.in_dir(dir, h.child_env(), h.host .. " " .. h.quote(h.source .. "/examples/demo.lua") ..
                         " > out.txt 2>&1")
    local rc = os.execute(cmd)
    local out = (h.read_file(dir .. "/out.txt") or ""):gsub("\r\n", "\n")
    h.rmtree(dir)
    assert.is_true(rc == 0 or rc == true, out)
    for _, expected in ipairs({ "== zazurade.easy and zazurade.pem", "easy.decrypt: \"meet me by the old oak\"",
                                "pem.export: -----BEGIN PRIVATE KEY----- (rsa private key, 2048 bits)",
                                "it decrypts: meet me by the old oak", "demo finished" }) do
      assert.truthy(out:find(expected, 1, true), expected .. "\n" .. out)
    end
  end)
end)
