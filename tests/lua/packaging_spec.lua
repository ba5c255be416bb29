-- Packaging: one version everywhere, a rockspec that LuaRocks can use, an installed tree that
-- works wherever it is moved, a current man page and stripped Release builds.
local z = require "zazurade"
local h = testhelp

local q = h.q

local function sh(cmd)
  local p = io.popen(cmd .. " 2>&1")
  local out = p:read("*a")
  p:close()
  return out
end

local function version()
  local _, major, minor, release = z.nrv_get_verkey(nil)
  return ("%d.%d.%d"):format(major, minor, release)
end

-- The build tree the specs run in (CTest's working directory), if this is one.
local function build_dir()
  local cache = h.read_file("CMakeCache.txt")
  return cache and ".", cache
end

if testhelp.windows then
  -- The packaging checks run the tool, help2man and the shell of a POSIX system.
  describe("packaging", function() pending("POSIX only") end)
  return
end

describe("packaging", function()
  it("keeps the version in the library alone; the rockspec is named and tagged after it", function()
    local v = version()
    local spec_path = ("%s/zazurade-%s-1.rockspec"):format(h.source, v)
    local text = assert(h.read_file(spec_path), "no rockspec for version " .. v)
    local rockspec = {}
    setfenv(assert(loadstring(text)), rockspec)()
    assert.are.equal("zazurade", rockspec.package)
    assert.are.equal(v .. "-1", rockspec.version)
    assert.are.equal("v" .. v, rockspec.source.tag)
    assert.is_nil(rockspec.source.url:find("^git%+file:"))
    -- luarocks test runs busted's runner under the rock's Lua (a busted rock or Debian's package)
    assert.are.same({ type = "command", script = "tests/busted.lua" }, rockspec.test)
    assert.truthy(h.read_file(h.source .. "/tests/busted.lua"):find('require "busted.runner"', 1, true))
    assert.are.same({ "docs" }, rockspec.build.copy_directories)
    local deps = table.concat(rockspec.dependencies, "\n")
    assert.truthy(deps:find("argparse", 1, true))
    -- no other file keeps a copy of the number
    for _, file in ipairs({ "CMakeLists.txt", "Makefile" }) do
      assert.is_nil(h.read_file(h.source .. "/" .. file):find(v, 1, true), file)
    end
    assert.truthy(h.read_file(h.source .. "/.busted"))
  end)

  it("installs a tool that finds its own modules, also after the tree is moved", function()
    local stage = os.getenv("NORVA_TOOL")
    if not stage then return end -- not run from CTest: no scratch installation
    local prefix = stage:gsub("/bin/zazurade$", "")
    assert.truthy(h.read_file(prefix .. "/share/man/man1/zazurade.1"))
    local dir = h.tmpdir()
    os.execute(("cp -R %s %s/moved"):format(q(prefix), q(dir)))
    local out = sh(("cd %s && env -u LUA_PATH -u LUA_CPATH %s/moved/bin/zazurade --version"):format(q(dir), q(dir)))
    h.rmtree(dir)
    assert.are.equal("zazurade " .. version() .. "\n", out:match("^[^\n]*\n"))
  end)

  it("has a man page made from the current --help", function()
    local page = assert(h.read_file(h.source .. "/docs/zazurade.1"))
    local plain = page:gsub("\\", ""):gsub("%s+", " ")
    assert.truthy(plain:find("NOT the FIPS 202 SHA-3", 1, true))
    assert.truthy(plain:find("0 on success, 1 on failure, 2 on a usage error", 1, true))
    local cli = require "zazurade.cli"
    for _, spec in ipairs(cli.commands) do
      -- listed, and with its own section holding its --help
      assert.truthy(page:find("\n" .. spec.name:gsub("%-", "\\-") .. "\n", 1, true), spec.name)
      assert.truthy(page:find("\n.SS " .. spec.name:gsub("%-", "\\-") .. "\n", 1, true), spec.name)
    end
    if sh("command -v help2man") == "" then return end
    local dir = h.tmpdir()
    local paths = ("LUA_PATH=%s LUA_CPATH=%s"):format(q(package.path), q(package.cpath))
    local host = os.getenv("NORVA_LUA_HOST") or "lua5.1"
    sh(("%s %s %s > %s"):format(paths, host, q(h.source .. "/tools/man_commands.lua"), q(dir .. "/commands.h2m")))
    local cmd = ("%s help2man --no-info --include %s --include %s --name %s --output %s %s"):format(
      paths, q(h.source .. "/docs/zazurade.h2m"), q(dir .. "/commands.h2m"),
      q("RSA keys, encryption, message files, digests and identifiers from the shell"),
      q(dir .. "/zazurade.1"),
      q(host .. " " .. h.source .. "/bin/zazurade"))
    sh(cmd)
    local fresh = h.read_file(dir .. "/zazurade.1") or ""
    h.rmtree(dir)
    local function body(t) return (t:gsub('\n%.TH [^\n]*', "")) end
    assert.are.equal(body(fresh), body(page), "docs/zazurade.1 is stale: run make man")
  end)

  it("strips Release builds: no debug information in the modules", function()
    local dir, cache = build_dir()
    if not dir or not cache:find("CMAKE_BUILD_TYPE:STRING=Release", 1, true) then return end
    for _, file in ipairs({ "zazurade.so", "zazurade/sys.so", "libnorva.a" }) do
      local sections = sh("readelf -S --wide " .. q(file))
      assert.is_nil(sections:find("%.debug_"), file)
    end
    assert.is_nil(sh("readelf -S --wide zazurade.so"):find("%.symtab"))
  end)
end)
