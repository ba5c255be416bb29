-- Loaded by busted before every spec: shared fixtures for the Lua-facing tests.
local M = {}

-- The checkout: given by CTest, else the directory plain `busted` runs in (the top one).
M.source = os.getenv("NORVA_SOURCE_DIR") or os.getenv("PWD") or "."

-- A fresh scratch directory, removed by the caller with M.rmtree.
function M.tmpdir()
  local name = os.tmpname()
  os.remove(name)
  -- Lua 5.1 reports the exit status as a number, hosts with 5.2 conventions as true.
  local status = os.execute("mkdir -p '" .. name .. "'")
  assert(status == 0 or status == true, "cannot create the scratch directory " .. name)
  return name
end

function M.rmtree(path)
  if path and path:match("^/tmp/") then os.execute("rm -rf '" .. path .. "'") end
end

function M.read_file(path, mode)
  local f = io.open(path, mode or "rb")
  if not f then return nil end
  local data = f:read("*a")
  f:close()
  return data
end

function M.write_file(path, data, mode)
  local f = assert(io.open(path, mode or "wb"))
  f:write(data)
  f:close()
end

-- A word quoted for sh.
function M.q(s) return "'" .. s:gsub("'", "'\\''") .. "'" end

-- The shell words that start a Lua script of the checkout, such as bin/zazurade, with this
-- process's module paths (under CTest they come from the environment, under plain busted from
-- .busted only).
function M.with_module_paths(command)
  return ("env LUA_PATH=%s LUA_CPATH=%s %s"):format(M.q(package.path), M.q(package.cpath), command)
end

-- The shell words that run the tool: the installed copy when CTest made one (through its own
-- #! line, lua5.1, or under luajit, with no module paths in the environment), else the
-- checkout's script under this host.
function M.tool_command()
  local host = os.getenv("NORVA_LUA_HOST") or "lua5.1"
  local installed = os.getenv("NORVA_TOOL")
  if installed then
    return "env -u LUA_PATH -u LUA_CPATH " .. (host == "lua5.1" and "" or host .. " ") .. M.q(installed)
  end
  return M.with_module_paths(host .. " " .. M.q(M.source .. "/bin/zazurade"))
end

-- The location prefix luaL_where gives for a call made on the line that calls this helper.
function M.where(level)
  local info = debug.getinfo((level or 1) + 1, "Sl")
  return info.short_src .. ":" .. info.currentline .. ": "
end

_G.testhelp = M
return M
