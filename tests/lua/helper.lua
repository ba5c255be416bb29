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

-- The location prefix luaL_where gives for a call made on the line that calls this helper.
function M.where(level)
  local info = debug.getinfo((level or 1) + 1, "Sl")
  return info.short_src .. ":" .. info.currentline .. ": "
end

_G.testhelp = M
return M
