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

-- The key command writes into a directory named after the key, in the working directory.
local name = ("nrv_smoke_%d_%d"):format(os.time(), math.random(1, 1e6))
local dir = name

local st, ver = z.nrv_get_verstr(0)
check("version", st == 0 and type(ver) == "string")

check("key command", z.nrv_gen_keypair(1024, 42, name) == 0)
local prefix = dir .. "/" .. name
local pub = slurp(prefix .. "_public.key")
check("key command writes the files", pub ~= nil)
check("key files in the platform's text mode", pub and pub:sub(-#eol) == eol and (windows or not pub:find("\r")))
check("a second run stops with 35", z.nrv_gen_keypair(1024, 42, name) == z.NRVERR_PRIVKEY_FILE_EXISTS)

local env = z.nrv_create_env(1024, 0)
check("read public", z.nrv_read_public_key(env, prefix .. "_public.key") == 0)
check("read private", z.nrv_read_private_key(env, prefix .. "_private.key") == 0)
-- Rewriting existing files replaces them (MoveFileExW on Windows).
check("rewrite pair", z.nrv_write_keypair(env, prefix .. "_private.key", prefix .. "_public.key") == 0)
check("rewrite keeps the text", slurp(prefix .. "_public.key") == pub)

z.nrv_set_rsa_dir(env, 1)
local data = "smoke test \0 bytes"
local st1, n, text = z.nrv_exd_bstream(env, data, #data, string.rep(" ", 400), z.NRVPAR_ENCRYPT)
check("encrypt", st1 == 0 and n > 0)
local st2, _, plain = z.nrv_exd_bstream(env, text, #text, string.rep(" ", 400), z.NRVPAR_DECRYPT)
check("decrypt", st2 == 0 and plain == data)
check("message file", z.nrv_write_secretmsg(env, "hello", dir .. "/m.msg") == 0 and
  (slurp(dir .. "/m.msg") or ""):find("#----- END USER MSG -----" .. eol, 1, true) ~= nil)
z.nrv_delete_env(env)

-- P-256 keys (the EC kernels), written once into the working directory.
local had_ec = slurp("usr_public.ecs") ~= nil or slurp("usr_private.ecs") ~= nil
if not had_ec then
  check("EC key pair", z.nrv_gen_keypair_ecp(256, 5) == 0)
  local ec = slurp("usr_public.ecs") or ""
  check("EC public key in text mode", ec:match("^0[23]" .. ("%x"):rep(64) .. eol .. "$") ~= nil)
  check("EC files are never replaced", z.nrv_gen_keypair_ecp(256, 6) == z.NRVERR_PUBKEY_FILE_EXISTS)
  os.remove("usr_public.ecs")
  os.remove("usr_private.ecs")
end

local f = assert(io.open(dir .. "/t.txt", "wb"))
f:write("abc\r\ndef\n")
f:close()
local hs, hex = z.nrv_hash_file(dir .. "/t.txt", string.rep(" ", 65), 256)
check("hash file", hs == 0 and hex == "acd0c377fe36d5b209125185bc3ac41155ed1bf7103ef9f0c2aff4320460b6df")

for _, f in ipairs({"_public.key", "_private.key", "_public_key.c", "_private_key.c"}) do
  os.remove(prefix .. f)
end
os.remove(dir .. "/m.msg")
os.remove(dir .. "/t.txt")
if not os.remove(dir) and windows then os.execute('rmdir "' .. dir .. '"') end
print(("smoke: %d passed, %d failed"):format(passed, failed))
os.exit(failed == 0 and 0 or 1)
