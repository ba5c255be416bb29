-- Writes the seed corpora of the fuzz targets into OUT/<target>/ (nothing is committed).
--   usage: lua5.1 fuzz/make_seeds.lua OUT
-- Seeds are small, deterministic and made from scratch.
local out = assert(arg[1], "usage: make_seeds.lua OUT")

local function mkdir(p) os.execute("mkdir -p '" .. p .. "'") end
local function write(dir, name, data)
  mkdir(out .. "/" .. dir)
  local f = assert(io.open(out .. "/" .. dir .. "/" .. name, "wb"))
  f:write(data)
  f:close()
end

-- A fixed linear congruential stream, so every run writes the same bytes.
local state = 12345
local function byte()
  state = (state * 1103515245 + 12345) % 2147483648
  return math.floor(state / 65536) % 256
end
local function random_bytes(n)
  local t = {}
  for i = 1, n do t[i] = string.char(byte()) end
  return table.concat(t)
end

local function le32(v)
  v = v % 4294967296
  return string.char(v % 256, math.floor(v / 256) % 256, math.floor(v / 65536) % 256,
                     math.floor(v / 16777216) % 256)
end

local function bmp(w, h, fill)
  local row = math.floor((w * 3 + 3) / 4) * 4
  local body = {}
  for i = 1, row * math.abs(h) do body[i] = string.char((i * (fill or 37)) % 256) end
  local px = table.concat(body)
  return "BM" .. le32(54 + #px) .. le32(0) .. le32(54) .. le32(40) .. le32(w) .. le32(h)
      .. "\1\0\24\0" .. string.rep("\0", 24) .. px
end

local seeds = {}

seeds.base64_fuzz = {
  empty = "", f = "Zg==", foobar = "Zm9vYmFy", spaced = "Zm-9vYm Fy\n", joined = "Zg==Zm8=",
  z = "Z", binary = random_bytes(64), long = string.rep("QUJD", 300),
}

seeds.oaep_decode_fuzz = {}
for i, sbits in ipairs({783, 1023, 2047, 520}) do
  -- two bytes choose the size, then flags, then the block
  local hi, lo = math.floor(sbits / 256), sbits % 256
  seeds.oaep_decode_fuzz["size" .. sbits] = string.char(hi, lo, 0, 0, 0) .. random_bytes(sbits / 8 + 40)
end

seeds.lua_binding_fuzz = {}
for i = 1, 12 do
  seeds.lua_binding_fuzz["random" .. i] = random_bytes(16 * i)
end

-- words, mode, base, sign, then the text
seeds.number_text_fuzz = {
  hex = "\20\0\16\0C5F00D", dec = "\20\0\10\1-123456789", frac = "\20\0\10\0 12/34",
  digits = "\30\1\16\0" .. random_bytes(80), lines = "\30\2\16\0ABCDEF\n12\n\n" .. string.rep("F", 1030),
}

local function unhex(h) return (h:gsub("%x%x", function(x) return string.char(tonumber(x, 16)) end)) end
local gx = "6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296"
local gy = "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5"
-- the trailing byte chooses the full check
seeds.ec_pubkey_fuzz = {
  compressed = unhex("03" .. gx) .. "\1", uncompressed = unhex("04" .. gx .. gy) .. "\1",
  hybrid = unhex("07" .. gx .. gy) .. "\0", wrong_parity = unhex("02" .. gx) .. "\1",
  short = unhex("02" .. gx:sub(1, 62)) .. "\0",
}

-- direction, mode from the end; the input first
seeds.stream_fuzz = {
  encrypt = "hello stream\0\1", empty = "\0\0", text = "QUJD\n REVG\1\1",
  long = random_bytes(300) .. "\0\0",
}

seeds.stegano_fuzz = {
  small = bmp(4, 4), larger = bmp(16, 16), topdown = bmp(8, -8), tall = bmp(1, 200),
  cut = bmp(16, 16):sub(1, 90), header_only = bmp(4, 4):sub(1, 54),
}

-- Sealed files for the fixed identity of seal_open_fuzz (its recipient below); the last byte is
-- the mode (even: the whole input as a file) and piece size.
local sok, seal = pcall(require, "zazurade.seal")
if sok and type(seal) == "table" then
  local recipient = "age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwj"
  local function sealed(text, armor)
    local s = seal.sealer({ recipient }, { armor = armor })
    return s:update(text) .. s:final()
  end
  seeds.seal_open_fuzz = {
    small = sealed("hello", false) .. "\0", armoured = sealed("hello", true) .. "\2",
    chunks = sealed(random_bytes(70000), false) .. "\100", empty = sealed("", false) .. "\0",
    payload = random_bytes(200) .. "\1",
  }
end

-- Real keys, when the module of a normal build can be loaded. The fuzz data provider takes its
-- numbers from the end of the input (size, then mode) and its first text up to "\\" + one byte.
local ok, z = pcall(require, "zazurade")
if ok and type(z) == "table" and z.nrv_new_keypair then
  local env = z.nrv_create_env(784, 0)
  if env and z.nrv_new_keypair(env, 784) == 0 then
    local _, p, q, n = z.nrv_get_keypair(env, nil, nil, nil)
    local function key_seed(mode, first, second)
      return first .. "\\0" .. (second or "") .. string.char(mode, 0)
    end
    seeds.key_files_fuzz = {
      public_file = key_seed(0, n .. "\n"), private_file = key_seed(1, p .. "\n" .. q .. "\n"),
      public_text = key_seed(2, n), private_text = key_seed(3, p, q), both = key_seed(4, p, q),
      lower = key_seed(0, n:lower() .. "\r\n"), signed = key_seed(1, " +" .. p .. "\n-" .. q),
    }
  end
  -- Standard key formats: a mode byte (bits 0-1 the encoding demanded, bit 2 the EC import too),
  -- then the key.
  local okp, pem = pcall(require, "zazurade.pem")
  if okp and env and z.nrv_keys_loaded(env) == 3 then
    local k = {}
    for name, args in pairs({
      pkcs8 = {"private"}, pkcs1 = {"private", {form = "pkcs1"}},
      pkcs8_der = {"private", {format = "der"}}, pkcs1_der = {"private", {form = "pkcs1", format = "der"}},
      spki = {"public"}, rsapub = {"public", {form = "pkcs1"}}, spki_der = {"public", {format = "der"}},
    }) do
      local data = pem.export(env, args[1], args[2])
      if data then k[name] = string.char(4) .. data end
    end
    -- P-256 by hand: a scalar without its point, and the base point as a public key.
    local function hexbytes(h) return (h:gsub("..", function(x) return string.char(tonumber(x, 16)) end)) end
    local p256 = "\6\8\42\134\72\206\61\3\1\7"
    local ecalg = "\6\7\42\134\72\206\61\2\1"
    local s = string.rep("\17", 32)
    local sec1 = "\48\49\2\1\1\4\32" .. s .. "\160\10" .. p256
    local g = hexbytes("046B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296" ..
                       "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5")
    local spki = "\48\89\48\19" .. ecalg .. p256 .. "\3\66\0" .. g
    k.ec_sec1 = string.char(6) .. sec1
    k.ec_spki = string.char(6) .. spki
    seeds.key_formats_fuzz = k
  end
  if env then z.nrv_delete_env(env) end
end

for target, files in pairs(seeds) do
  for name, data in pairs(files) do write(target, name, data) end
end
