-- A quick pass over the module's main paths with no test framework, for hosts where the full
-- suite does not run (the x86_64 Windows build under wine64):
--   LUA_CPATH="build-win64/?.dll;;" wine build-win64/lua-host/bin/lua.exe tests/smoke.lua
local z = require "zazurade"
local windows = package.config:sub(1, 1) == "\\"
local eol = windows and "\r\n" or "\n"
local passed, failed = 0, 0

local function check(name, ok)
  if ok then passed = passed + 1 else failed = failed + 1; print("FAILED: " .. name) end
end

local function slurp(path)
  local f = io.open(path, "rb")
  if not f then return nil end
  local s = f:read("*a")
  f:close()
  return s
end

local base = (windows and (os.getenv("TEMP") or ".") or (os.getenv("TMPDIR") or "/tmp"))
local dir = ("%s/nrv_smoke_%d_%d"):format(base, os.time(), math.random(1, 1e6))
local here = assert(io.popen(windows and "cd" or "pwd")):read("*l")

local st, ver = z.nrv_get_verstr(0)
check("version", st == 0 and type(ver) == "string")

-- The key command makes its directory with all parents, relative to the working directory.
assert(z.nrv_gen_keypair(1024, 42, dir .. "/a/b/k") ~= nil)
local pub = slurp(dir .. "/a/b/k/k_public.key")
check("key command writes the files", pub ~= nil)
check("key files in the platform's text mode", pub and pub:sub(-#eol) == eol and (windows or not pub:find("\r")))
check("a second run stops with 35", z.nrv_gen_keypair(1024, 42, dir .. "/a/b/k") == z.NRVERR_PRIVKEY_FILE_EXISTS)

local env = z.nrv_create_env(1024, 0)
local prefix = dir .. "/a/b/k/k"
check("read public", z.nrv_read_public_key(env, prefix .. "_public.key") == 0)
check("read private", z.nrv_read_private_key(env, prefix .. "_private.key") == 0)
-- Rewriting existing files replaces them (MoveFileExW on Windows).
check("rewrite pair", z.nrv_write_keypair(env, prefix .. "_private.key", prefix .. "_public.key") == 0)
check("rewrite keeps the text", slurp(prefix .. "_public.key") == pub)

local data = "smoke test \0 bytes"
local st1, n, text = z.nrv_exd_bstream(env, data, #data, string.rep(" ", 400), z.NRVPAR_ENCRYPT)
check("encrypt", st1 == 0 and n > 0)
z.nrv_set_rsa_dir(env, 1)
local st2, _, plain = z.nrv_exd_bstream(env, text, #text, string.rep(" ", 400), z.NRVPAR_DECRYPT)
check("decrypt", st2 == 0 and plain == data)
check("message file", z.nrv_write_secretmsg(env, "hello", dir .. "/m.msg") == 0 and
  (slurp(dir .. "/m.msg") or ""):find("#----- END USER MSG -----" .. eol, 1, true) ~= nil)
z.nrv_delete_env(env)

local f = assert(io.open(dir .. "/t.txt", "wb"))
f:write("abc\r\ndef\n")
f:close()
local hs, hex = z.nrv_hash_file(dir .. "/t.txt", string.rep(" ", 65), 256)
check("hash file", hs == 0 and hex == "acd0c377fe36d5b209125185bc3ac41155ed1bf7103ef9f0c2aff4320460b6df")

print(("smoke: %d passed, %d failed"):format(passed, failed))
os.exit(failed == 0 and 0 or 1)
