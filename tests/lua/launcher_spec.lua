-- The launcher bin/zazurade as an installed copy is started: through symbolic links (as stow
-- and ~/bin links make them), and with another Lua first on PATH, it finds its modules and a
-- Lua 5.1 or LuaJIT itself.
local h = testhelp

local q = h.q

if h.windows then
  describe("the launcher", function() pending("POSIX only") end)
  return
end

local installed = os.getenv("NORVA_TOOL")

local function sh(line)
  local p = io.popen("(" .. line .. ") 2>&1; echo \"rc=$?\"")
  local out = p:read("*a")
  p:close()
  local rc = tonumber(out:match("rc=(%d+)\n$"))
  return rc, out:gsub("rc=%d+\n$", "")
end

-- A Lua 5.4 to put in the launcher's way: NORVA_LUA54 names one, else lua5.4 on PATH.
local function lua54()
  local named = os.getenv("NORVA_LUA54")
  if named and named ~= "" then return named end
  local _, path = sh("command -v lua5.4")
  path = path:match("^(%S+)")
  return path
end

describe("the launcher", function()
  local dir
  before_each(function() dir = h.tmpdir() end)
  after_each(function() h.rmtree(dir) end)

  it("finds its modules through chains of symbolic links, relative and absolute", function()
    if not installed then return pending("needs the installed copy that CTest makes") end
    local version = select(2, sh("env -u LUA_PATH -u LUA_CPATH " .. q(installed) .. " --version"))
    assert.truthy(version:find("^zazurade %d"), version)
    os.execute(("mkdir -p %s/bin %s/stow/deeper && ln -s %s %s/stow/deeper/zazurade && " ..
                "ln -s ../stow/deeper/zazurade %s/bin/zazurade && ln -s %s/bin/zazurade %s/z")
               :format(q(dir), q(dir), q(installed), q(dir), q(dir), q(dir), q(dir)))
    for _, start in ipairs({ "bin/zazurade", "./z", dir .. "/z", "stow/deeper/zazurade" }) do
      local rc, out = sh(("cd %s && env -u LUA_PATH -u LUA_CPATH %s --version"):format(q(dir), q(start)))
      assert.are.same({ 0, version }, { rc, out }, start)
    end
    -- found on PATH through the link, and working past --version
    local rc, out = sh(("cd %s && PATH=%s/bin:$PATH env -u LUA_PATH -u LUA_CPATH zazurade hash --string abc")
                       :format(q(dir), q(dir)))
    assert.are.same({ 0, "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45\n" }, { rc, out })
  end)

  it("runs on Lua 5.1 or LuaJIT when a Lua 5.4 comes first on PATH, and says so when none is there", function()
    if not installed then return pending("needs the installed copy that CTest makes") end
    local l54 = lua54()
    if not l54 then return pending("no Lua 5.4 here (lua5.4, or NORVA_LUA54)") end
    -- lua and lua5.1-like names in front of the real ones: each a Lua 5.4
    os.execute("mkdir -p " .. q(dir .. "/first"))
    for _, name in ipairs({ "lua" }) do
      os.execute(("ln -s %s %s/first/%s"):format(q(l54), q(dir), name))
    end
    local rc, out = sh(("PATH=%s/first:$PATH lua -v"):format(q(dir)))
    assert.truthy(out:find("Lua 5.4", 1, true), out)
    rc, out = sh(("PATH=%s/first:$PATH env -u LUA_PATH -u LUA_CPATH %s hash --string abc"):format(q(dir), q(installed)))
    assert.are.same({ 0, "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45\n" }, { rc, out })
    -- ZAZURADE_LUA naming a 5.4 is passed over as well
    rc, out = sh(("ZAZURADE_LUA=%s env -u LUA_PATH -u LUA_CPATH %s hash --string abc"):format(q(l54), q(installed)))
    assert.are.equal(0, rc, out)
    -- only a 5.4 to be found: one line that says what is needed
    os.execute(("mkdir -p %s/only && ln -s %s %s/only/lua && for t in readlink dirname env; do " ..
                "ln -s \"$(command -v $t)\" %s/only/$t; done"):format(q(dir), q(l54), q(dir), q(dir)))
    rc, out = sh(("PATH=%s/only /bin/sh %s --version"):format(q(dir), q(installed)))
    assert.are.equal(1, rc)
    assert.are.equal("zazurade: needs Lua 5.1 or LuaJIT: none of lua5.1, luajit or lua is one " ..
                     "(ZAZURADE_LUA names another)\n", out)
  end)

  it("still runs as a plain Lua script under either host", function()
    local rc, out = sh(h.with_module_paths((os.getenv("NORVA_LUA_HOST") or "lua5.1") .. " " ..
                                           q(h.source .. "/bin/zazurade")) .. " hash --string abc")
    assert.are.same({ 0, "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45\n" }, { rc, out })
  end)
end)
