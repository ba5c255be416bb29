-- A tour of the zazurade toolkit, run by `make demo`. Each section shows one feature end to end.
local z = require "zazurade"

local function section(title) print(("\n== %s"):format(title)) end

-- Files the demo writes go to a scratch directory of its own.
local scratch = os.tmpname()
os.remove(scratch)
os.execute("mkdir -p '" .. scratch .. "'")

section("version")
local _, verstr = z.nrv_get_verstr(0)
local _, major, minor, release, revision, build = z.nrv_get_verkey(0)
print("version string: " .. verstr)
print(("numbers: %d.%d.%d revision %d (%s)"):format(major, minor, release, revision, build))

-- ---- environment, identifiers, encodings
section("environment, identifiers, encodings")
local env, status = z.nrv_create_env(2048, 0)
print(("environment: status %d (%s)"):format(status, z.nrv_errmacro(env, status)))
print("key text (seed 1, base 32): " .. select(2, z.nrv_gen_rkey(env, 1, 20, 32, 0)))
print("uuid (seed 1):              " .. select(2, z.nrv_gen_uuid(env, 1, 0)))
print("product id (time-seeded):   " .. select(2, z.nrv_gen_product_id(env, 0, 0)))
print("message of 26: " .. z.nrv_errmsg(env, 26))
local plain = "zazurade: bytes \0\1\2 and text"
local b64 = z.nrv_b64_encode(plain, #plain, (" "):rep(4 * math.ceil(#plain / 3)), nil)
local back = z.nrv_b64_decode(b64, #b64, (" "):rep(#plain), nil)
print(("base64: %s (round trip %s)"):format(b64, back == plain and "ok" or "FAILED"))
z.nrv_delete_env(env)

-- ---- digests, short hashes, image codec
section("digests, short hashes, image codec")
local function tohex(s) return (s:gsub(".", function(c) return ("%02x"):format(c:byte()) end)) end
local _, digest = z.nrv_get_sha("abc", 3, string.rep(" ", 33), 256)
print("Keccak-256(\"abc\"): " .. tohex(digest))
_, digest = z.nrv_get_sha("abc", 3, string.rep(" ", 21), 160)
print("SHA-1(\"abc\"):      " .. tohex(digest))
local _, h16 = z.nrv_get_hash16("zazurade", 8, nil)
local _, h8 = z.nrv_get_hash8("zazurade", 8, nil)
print("short hashes of \"zazurade\": " .. h16 .. " " .. h8)

local textfile = scratch .. "/notes.txt"
local f = assert(io.open(textfile, "wb"))
f:write("abc\r\ndef\r\n")
f:close()
local _, filehash = z.nrv_hash_file(textfile, string.rep(" ", 65), 0)
print("file hash of notes.txt (line ends dropped): " .. filehash)

-- A 16 x 16 cover with a colour gradient, then a message hidden in it and read back.
local function le32(v)
  local b = {}
  for i = 1, 4 do b[i] = string.char(v % 256); v = math.floor(v / 256) end
  return table.concat(b)
end
local pixels = {}
for y = 0, 15 do
  for x = 0, 15 do pixels[#pixels + 1] = string.char(x * 16, y * 16, 128) end
end
local body = table.concat(pixels)
local cover = scratch .. "/cover.bmp"
f = assert(io.open(cover, "wb"))
f:write("BM" .. le32(54 + #body) .. le32(0) .. le32(54) .. le32(40) .. le32(16) .. le32(16) ..
  "\1\0\24\0" .. le32(0) .. le32(#body) .. le32(2835) .. le32(2835) .. le32(0) .. le32(0) .. body)
f:close()
local stego = scratch .. "/stego.bmp"
print("hide: status " .. z.nrv_st_encode(cover, "meet me by the old oak", stego))
local revealed, status = z.nrv_st_decode(stego, nil)
print(("reveal: \"%s\" (status %d)"):format(revealed, status))


-- ---- RSA keys
section("RSA keys")
do
  local env = z.nrv_create_env(1024, 0)
  print(("keys loaded in a new environment: %d"):format(z.nrv_keys_loaded(env)))
  print(("new 1024-bit key pair: status %d"):format(z.nrv_new_keypair(env, 1024)))
  local _, p, q, n = z.nrv_get_keypair(env, 0, 0, 0)
  print(("p = %s...  q = %s...  n = %s... (%d hex digits)"):format(p:sub(1, 16), q:sub(1, 16), n:sub(1, 16), #n))
  local priv, pub = scratch .. "/demo_private.key", scratch .. "/demo_public.key"
  print(("written to %s: status %d"):format(scratch, z.nrv_write_keypair(env, priv, pub)))
  print(("C sources: status %d"):format(z.nrv_write_keypair_carr(env, scratch .. "/demo_private_key.c", scratch .. "/demo_public_key.c")))

  local other = z.nrv_create_env(1024, 0)
  print(("second environment reads public %d, private %d; keys loaded: %d"):format(
    z.nrv_read_public_key(other, pub), z.nrv_read_private_key(other, priv), z.nrv_keys_loaded(other)))
  local _, p2, q2, n2 = z.nrv_get_keypair(other, 0, 0, 0)
  print("read back equal: " .. tostring(p == p2 and q == q2 and n == n2))
  for _, file in ipairs({"demo_private.key", "demo_public.key", "demo_private_key.c", "demo_public_key.c"}) do
    local f = io.open(scratch .. "/" .. file, "rb")
    local text = f:read("*a")
    f:close()
    print(("  %-20s %5d bytes, first line: %s"):format(file, #text, (text:match("^[^\n]*")):sub(1, 48)))
  end
  print(("a mangled modulus: status %d (%s)"):format(z.nrv_load_public_key(other, "12G4"),
    z.nrv_errmacro(nil, z.nrv_load_public_key(other, "12G4"))))
  z.nrv_delete_env(other)
  z.nrv_delete_env(env)
end


-- ---- RSA encryption, message file
do
    section("RSA encryption, message file")
    local bits = 2048
    local keys = z.nrv_create_env(bits, 0)
    print("new key pair: " .. z.nrv_new_keypair(keys, bits))
    local _, p, q, n = z.nrv_get_keypair(keys, nil, nil, nil)
    z.nrv_delete_env(keys)

    -- Two environments, each holding one half of the pair.
    local pub, priv = z.nrv_create_env(bits, 0), z.nrv_create_env(bits, 0)
    print("load public half: " .. z.nrv_load_public_key(pub, n))
    print("load private half: " .. z.nrv_load_private_key(priv, p, q))

    -- Areas sized as the codec needs: B-byte blocks of at most M message bytes, base64 text.
    local B, M = bits / 8, math.floor((bits - 1) / 8) - 65
    local function text_area(len) return string.rep(" ", 4 * math.ceil(math.ceil(len / M) * B / 3) + 1) end
    local function bytes_area(text) return string.rep(" ", math.ceil(math.floor(#text * 3 / 4) / B) * M + 1) end

    local words = {}
    for i = 1, 100 do words[#words + 1] = ("line %03d of a few kilobytes of text"):format(i) end
    local message = table.concat(words, "\n")

    local function round_trip(title, dir, from, to)
        z.nrv_set_rsa_dir(from, dir)
        z.nrv_set_rsa_dir(to, dir)
        local st, len, text = z.nrv_exd_bstream(from, message, #message, text_area(#message), z.NRVPAR_ENCRYPT)
        print(("%s: %d bytes -> status %d, %d base64 characters"):format(title, #message, st, len))
        local st2, len2, plain = z.nrv_exd_bstream(to, text, #text, bytes_area(text), z.NRVPAR_DECRYPT)
        print(("  decrypted: status %d, %d bytes, identical: %s"):format(st2, len2, tostring(plain == message)))
    end
    round_trip("direction 1, public key encrypts", 1, pub, priv)
    round_trip("direction 0, private key encrypts", 0, priv, pub)

    local path = scratch .. "/secret.msg"
    print("message file: " .. z.nrv_write_secretmsg(pub, "Meet me at the usual place at noon.", path))
    local f = io.open(path, "r")
    if f then
        for line in f:lines() do print("  " .. line) end
        f:close()
    end
    z.nrv_delete_env(pub)
    z.nrv_delete_env(priv)
end

-- ---- EC keys
section("EC key pair")
do
  -- The command writes its two files into the working directory, so it runs in a child
  -- interpreter started inside the scratch directory.
  local ecdir = scratch .. "/ec"
  os.execute("mkdir -p '" .. ecdir .. "'")
  local child = ("cd '%s' && LUA_CPATH='%s' '%s' -e \"print(require('zazurade').nrv_gen_keypair_ecp(256, 0))\"")
      :format(ecdir, package.cpath, arg and arg[-1] or "lua5.1")
  local pipe = io.popen(child)
  local status = tonumber(pipe:read("*l"))
  pipe:close()
  print("nrv_gen_keypair_ecp(256, 0): status " .. tostring(status))
  local pub = io.open(ecdir .. "/usr_public.ecs")
  if pub then
    print("public key: " .. pub:read("*l"))
    pub:close()
  end
end

-- ---- zazurade.easy and zazurade.pem: the same without output areas and status codes
section("zazurade.easy and zazurade.pem")
do
  local easy = require "zazurade.easy"
  local pem = require "zazurade.pem"
  local maker = z.nrv_create_env(2048, 0)
  assert(z.nrv_new_keypair(maker, 2048) == 0)
  local pub_file, priv_file = scratch .. "/easy_public.key", scratch .. "/easy_private.key"
  assert(z.nrv_write_keypair(maker, priv_file, pub_file) == 0)
  z.nrv_delete_env(maker)
  -- environments sized from the key's modulus; encrypt always with the public key, decrypt
  -- always with the private one
  local pub = assert(easy.key_file(pub_file))
  local priv = assert(easy.key_file(priv_file))
  local text = assert(easy.encrypt(pub, "meet me by the old oak"))
  print(("easy.encrypt: %d characters; easy.decrypt: \"%s\""):format(#text, assert(easy.decrypt(priv, text))))
  print("easy.sha(\"abc\", 256): " .. easy.sha("abc", 256))
  -- failures are values: nil, the message and the status
  print("easy.decrypt of a damaged text: " .. table.concat({ tostring(easy.decrypt(priv, "AAAA")),
                                                            select(2, easy.decrypt(priv, "AAAA")) }, ", "))
  -- the key as OpenSSL and others read it, and back into a fresh environment
  local key_pem = assert(pem.export(priv, "private"))
  local info = assert(pem.identify(key_pem))
  print(("pem.export: %s (%s %s key, %d bits)"):format(key_pem:match("^[^\n]+"), info.algorithm,
                                                     info.which, info.bits))
  local copy = z.nrv_create_env(1024, 0)
  print("pem.import into a fresh environment: " .. assert(pem.import(copy, key_pem)) ..
        "; it decrypts: " .. assert(easy.decrypt(copy, text)))
  z.nrv_delete_env(copy)
  easy.close(priv)   -- easy's own environments: released now rather than when collected
  easy.close(pub)
end

os.execute("rm -rf '" .. scratch .. "'")
print("\ndemo finished")
