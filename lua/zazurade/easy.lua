--- zazurade.easy: the toolkit without output areas and status codes.
--
-- Every function is a thin layer over the zazurade module. On success it returns its result; on
-- failure it returns nil, the catalogue message and the status code, so it reads naturally with
-- `assert` or `local r, err, code = ...`.
--
--     local easy = require "zazurade.easy"
--     local env = assert(easy.key_file("acme/acme_public.key"))
--     local text = assert(easy.encrypt(env, "hello"))       -- always with the public key
--     print(easy.sha("abc", 256))
--
-- Direction rule: `easy.encrypt` always encrypts with the public key and `easy.decrypt` always
-- decrypts with the private key, whatever direction the environment was left in; each sets the
-- direction for the call and puts the previous one back. The other direction (encrypting with
-- the private key, which anyone holding the public key can undo) exists only under the names
-- `easy.encrypt_with_private_key_no_secrecy` and `easy.decrypt_with_public_key`.
--
-- Key-size rule: an environment for a key is sized from the key's modulus (8 times its length in
-- bytes), never from digit counts, and keys are loaded through the text loaders, which take a
-- modulus of any length.
local z = require "zazurade"
local pem = require "zazurade.pem"
local sizes = require "zazurade.sizes"

local easy = {}

local function fail(code)
  return nil, z.nrv_errmsg(nil, code), code
end

--- Lower-case hexadecimal text of a byte string.
function easy.hex(bytes)
  return (bytes:gsub(".", function(c) return ("%02x"):format(c:byte()) end))
end

--- Digest of a byte string as lower-case hex: 160 bits SHA-1; 224/256/384/512 the original
--- Keccak (not FIPS 202 SHA-3, whose digests differ).
function easy.sha(bytes, bits)
  bits = bits or 256
  local n = math.floor(bits / 8)
  if bits == 0 then n = 32 end
  if n <= 0 or n > 64 then return fail(z.NRVERR_INVALID_INPUT) end
  local status, digest = z.nrv_get_sha(bytes, #bytes, string.rep("\0", n + 1), bits)
  if status ~= 0 then return fail(status) end
  return easy.hex(digest)
end

--- The text fingerprint of a file: the digest of its first 4096 characters other than line
--- ends (a zero byte ends the text), as lower-case hex. Not a digest of the file's bytes.
function easy.text_fingerprint(path, bits)
  bits = bits or 256
  local status, hash = z.nrv_hash_file(path, string.rep("\0", 129), bits)
  if status ~= 0 then return fail(status) end
  return hash
end
easy.hash_file = easy.text_fingerprint

--- A version-4 UUID as 32 upper-case hex digits from the seeded generator: a positive seed
--- repeats, 0 uses the clock second, a negative seed continues the environment's sequence.
function easy.uuid(env, seed)
  local status, uuid = z.nrv_gen_uuid(env, seed or 0, nil)
  if status ~= 0 then return fail(status) end
  return uuid
end

--- Hides message (at most 54 characters) in a copy of the 24-bit BMP cover, written to out.
function easy.hide(cover, message, out)
  local status = z.nrv_st_encode(cover, message, out)
  if status ~= 0 then return fail(status) end
  return true
end

--- The message hidden in a BMP image.
function easy.reveal(image)
  local text, status = z.nrv_st_decode(image, nil)
  if status ~= 0 or text == nil then return fail(status ~= 0 and status or z.NRVERR_MEMORY) end
  return text
end

-- ---------------------------------------------------------------------------------------------
-- Key sizes and key loading

-- Hex digits of a number text as the loaders read it (leading blanks, a sign and leading zeros
-- skipped), or nil when the text holds no digit at all.
local function significant_digits(text)
  local digits = text:match("^[ \t]*[+-]?0*(%x*)")
  if not digits then return nil end
  if digits == "" then return text:match("^[ \t]*[+-]?0") and "" or nil end
  return digits
end

local function bit_length(v)
  local b = 0
  while v > 0 do b = b + 1; v = math.floor(v / 2) end
  return b
end

--- Bit length of a number given as hex text (0 for zero or for a text with no digits).
function easy.hex_bits(text)
  local digits = significant_digits(text) or ""
  if digits == "" then return 0 end
  return 4 * (#digits - 1) + bit_length(tonumber(digits:sub(1, 1), 16))
end

-- The number as 16-bit limbs, least significant first.
local function limbs16(digits)
  local t = {}
  for i = #digits, 1, -4 do
    t[#t + 1] = tonumber(digits:sub(math.max(1, i - 3), i), 16)
  end
  return t
end

--- Bit length of the product of two numbers given as hex texts (the modulus of a private key
--- file's primes), computed exactly.
function easy.hex_product_bits(p_text, q_text)
  local a, b = limbs16(significant_digits(p_text) or ""), limbs16(significant_digits(q_text) or "")
  local r = {}
  for i = 1, #a + #b do r[i] = 0 end
  for i = 1, #a do
    local carry, ai = 0, a[i]
    for j = 1, #b do
      local t = r[i + j - 1] + ai * b[j] + carry
      carry = math.floor(t / 65536)
      r[i + j - 1] = t - carry * 65536
    end
    local k = i + #b
    while carry > 0 do
      local t = r[k] + carry
      carry = math.floor(t / 65536)
      r[k] = t - carry * 65536
      k = k + 1
    end
  end
  for i = #r, 1, -1 do
    if r[i] > 0 then return 16 * (i - 1) + bit_length(r[i]) end
  end
  return 0
end

-- The environment size for a modulus of `bits` bits: whole bytes, at least the smallest size.
local function env_bits(bits)
  return math.max(784, 8 * math.ceil(bits / 8))
end

-- Key sizes of the environments made here; an environment made elsewhere is measured when used.
local known_bits = setmetatable({}, { __mode = "k" })

-- The environments made here are owned here: wiped and released when collected, or at once by
-- easy.close. A handle owns nothing and has no finaliser of its own, so each gets a proxy whose
-- __gc deletes it. The handle's environment table holds the proxy, and the proxy's finaliser
-- holds the handle: the two become garbage together, so the environment is never released
-- while the handle can still be used. Nothing else may refer to the handle: in Lua 5.1 a value
-- of a weak-keyed table that refers to its key keeps it alive, so `owned` keeps a flag only.
local owned = setmetatable({}, { __mode = "k" })
local newproxy, setfenv = newproxy, debug and debug.setfenv

local function own(env)
  local state = { open = true }
  owned[env] = state
  if newproxy and setfenv then
    local proxy = newproxy(true)
    getmetatable(proxy).__gc = function()
      if state.open then
        state.open = false
        z.nrv_delete_env(env)
      end
    end
    setfenv(env, { proxy })
  end
end

--- Wipes and releases an environment that zazurade.easy made (easy.key_file, easy.public_key,
--- easy.private_key, easy.load_key) now instead of when it is collected; the handle then reads
--- as no environment. Returns true; false for any other value (an environment made with
--- nrv_create_env, which its maker releases with nrv_delete_env, or one already closed).
function easy.close(env)
  local state = owned[env]
  if not state or not state.open then return false end
  state.open = false
  z.nrv_delete_env(env)
  return true
end

local function new_env(bits)
  local env, status = z.nrv_create_env(env_bits(bits), 0)
  if status ~= 0 then
    if env then z.nrv_delete_env(env) end
    return fail(status)
  end
  known_bits[env] = env_bits(bits)
  own(env)
  return env
end

-- An environment for a modulus of `bits` bits into which load(env) puts the key.
local function key_env(bits, load)
  if bits > 0 and bits < 784 then return fail(z.NRVERR_SHORT_KEY) end
  local env, msg, code = new_env(bits)
  if not env then return nil, msg, code end
  local status = load(env)
  if status ~= 0 then
    easy.close(env)
    return fail(status)
  end
  return env
end

--- An environment holding the public key with modulus n (hex text), sized from n.
function easy.public_key(n_text)
  return key_env(easy.hex_bits(n_text), function(env) return z.nrv_load_public_key(env, n_text) end)
end

--- An environment holding the private key with primes p and q (hex texts), sized from p·q.
function easy.private_key(p_text, q_text)
  return key_env(easy.hex_product_bits(p_text, q_text),
                 function(env) return z.nrv_load_private_key(env, p_text, q_text) end)
end

-- Key files are a line or two of hex digits; anything far longer is not a key file.
local KEY_FILE_LIMIT = 64 * 1024

--- Reads a key file: returns "public" and the modulus text, or "private" and the two prime
--- texts, or nil, a message and a status code.
function easy.read_key_file(path)
  local f = io.open(path, "rb")
  if not f then return fail(z.NRVERR_FILE_NOT_FOUND) end
  local text, err = f:read(KEY_FILE_LIMIT + 1)
  f:close()
  -- A directory opens but does not read; the library's readers call it a file not found.
  if err then return fail(z.NRVERR_FILE_NOT_FOUND) end
  if text and #text > KEY_FILE_LIMIT then return fail(z.NRVERR_INVALID_KEY) end
  local lines = {}
  for line in (text or ""):gmatch("([^\n]*)\n?") do
    line = line:gsub("\r$", "")
    if line:match("%S") then lines[#lines + 1] = line end
  end
  if #lines == 1 then return "public", lines[1] end
  if #lines == 2 then return "private", lines[1], lines[2] end
  return fail(z.NRVERR_INVALID_KEY)
end

--- An environment holding the key of a key file (public or private, told apart by their one or
--- two lines); returns the environment and "public" or "private". The file's text goes through
--- the library's wiped buffers only, never a Lua string or the C library's stream buffer.
function easy.key_file(path)
  local info, msg, code = pem.key_file_info(path)
  if not info then return nil, msg, code end
  local env
  env, msg, code = key_env(info.bits, function(e)
    local _, _, status = pem.load_key_file(e, path)
    return status or 0
  end)
  if not env then return nil, msg, code end
  return env, info.which
end

--- An environment holding the key that easy.read_key_file returned: kind "public" and the
--- modulus text, or "private" and the two prime texts.
function easy.load_key(kind, a, b)
  if kind == "public" then return easy.public_key(a) end
  return easy.private_key(a, b)
end

-- ---------------------------------------------------------------------------------------------
-- Encryption and decryption

-- Base64 characters; everything else in a text (line ends, blanks, padding, the marker lines of
-- a message file once they are cut away) is skipped, as the decoder skips it.
local NOT_BASE64 = "[^A-Za-z0-9+/]"
local LARGEST_BLOCK = 2048 -- bytes of a block of the largest key we size areas for up front

-- One block's bytes B for the environment's keys and the direction it is in (0 or 1), found by
-- encrypting one byte; or nil, message, code. The direction has no getter, so it is read off
-- which key the environment holds and, when it holds both, off which key undoes the probe.
local function probe(env)
  if env == nil then return fail(z.NRVERR_INVALID_NULL) end
  local held = z.nrv_keys_loaded(env)
  if type(held) ~= "number" then return fail(z.NRVERR_INVALID_NULL) end
  if held == 0 then return fail(z.NRVERR_INVALID_ENV) end
  local status, _, text = z.nrv_exd_bstream(env, "\0", 1, string.rep("\0", 4 * LARGEST_BLOCK), z.NRVPAR_ENCRYPT)
  local dir
  if status == z.NRVERR_KEYS_NOT_LOADED then
    -- The direction needs the key this environment lacks.
    dir = (held == 1) and 0 or 1
    z.nrv_set_rsa_dir(env, 1 - dir)
    status, _, text = z.nrv_exd_bstream(env, "\0", 1, string.rep("\0", 4 * LARGEST_BLOCK), z.NRVPAR_ENCRYPT)
    z.nrv_set_rsa_dir(env, dir)
    if status ~= 0 then return fail(status) end
  elseif status ~= 0 then
    return fail(status)
  elseif held == 1 then
    dir = 1
  elseif held == 2 then
    dir = 0
  else
    z.nrv_set_rsa_dir(env, 1)
    local back = z.nrv_exd_bstream(env, text, #text, string.rep("\0", LARGEST_BLOCK), z.NRVPAR_DECRYPT)
    dir = (back == 0) and 1 or 0
    z.nrv_set_rsa_dir(env, dir)
  end
  local block = z.nrv_b64_decode(text, #text, string.rep("\0", #text), nil)
  if known_bits[env] and known_bits[env] ~= 8 * #block then known_bits[env] = nil end
  return #block, dir
end

-- Runs f(B) with the direction set to want and restores the previous direction afterwards.
local function with_direction(env, want, f)
  local B, dir_or_msg, code = probe(env)
  if not B then return nil, dir_or_msg, code end
  z.nrv_set_rsa_dir(env, want)
  local r, msg, c = f(B)
  z.nrv_set_rsa_dir(env, dir_or_msg)
  return r, msg, c
end

-- Plaintext bytes per call: a multiple of 3 blocks, so that each call's base64 text has no
-- padding and the texts join into exactly the text of one call; about 1 MiB, which the public
-- operations of any key size get through in a fraction of a second even on one thread.
local function plain_chunk(B)
  return 3 * (B - 66) * math.max(1, math.floor(2 ^ 20 / (3 * B)))
end

-- Text characters per call when decrypting: 4 characters for every 3 bytes of 3 whole blocks.
-- A private operation costs about the cube of the key size: the count of blocks keeps a call
-- near a fifth of a second on each thread (about 200 blocks of a 2048-bit key, 3 at 8192 bits),
-- so that progress reports and interrupts are heard at that pace; at most about 2 MiB, which
-- keeps the memory bounded for small keys on many threads.
local function text_chunk(B, threads)
  local triples = math.max(1, math.floor(67 * (256 / B) ^ 3)) * threads
  return 4 * B * math.max(1, math.min(triples, math.floor(2 ^ 21 / (4 * B))))
end

-- The calls of one environment, or of stream workers (zazurade.sys.stream_workers) holding
-- the same key, which share each call out over their threads.
local function runner(env, workers)
  if not workers then
    return 1, function(piece, mode)
      local size = sizes.nrv_exd_bstream_size(env, piece, #piece, mode)
      local status, _, out = z.nrv_exd_bstream(env, piece, #piece, string.rep("\0", size), mode)
      return status, out
    end
  end
  return workers:count(), function(piece, mode) return workers:run(piece, mode) end
end

local function encrypt_pieces(env, read, write, progress, B, workers)
  local _, run = runner(env, workers)
  local size, seen = plain_chunk(B), 0
  while true do
    local piece, err = read(size)
    if err then return nil, err, z.NRVERR_FILE_IO end
    if not piece or piece == "" then break end
    local status, text = run(piece, z.NRVPAR_ENCRYPT)
    if status ~= 0 then return fail(status) end
    local ok, werr = write(text)
    if not ok then return nil, werr, z.NRVERR_FILE_IO end
    seen = seen + #piece
    if progress then progress(seen) end
    -- Each piece leaves megabytes of dead strings; collecting now keeps the peak at a few pieces
    -- (LuaJIT's collector would otherwise let them pile up to several times that).
    collectgarbage()
  end
  if seen == 0 then return nil, "nothing to encrypt: the input is empty", z.NRVERR_OPERATION_FAILED end
  return seen
end

local function decrypt_text(run, text, write)
  local status, bytes = run(text, z.NRVPAR_DECRYPT)
  if status ~= 0 then return fail(status) end
  local ok, werr = write(bytes)
  if not ok then return nil, werr, z.NRVERR_FILE_IO end
  return true
end

-- Lines that begin with "#" (the marker lines of a message file) are cut away; the state
-- carries over between pieces, so a marker may straddle two reads.
local function marker_filter()
  local skipping, line_start = false, true
  return function(piece)
    local out, pos, n = {}, 1, #piece
    while pos <= n do
      if skipping then
        local nl = piece:find("\n", pos, true)
        if not nl then break end
        skipping, line_start, pos = false, true, nl + 1
      elseif line_start and piece:byte(pos) == 35 then -- "#"
        skipping = true
      else
        local nl = piece:find("\n", pos, true)
        local stop = nl or n
        out[#out + 1] = piece:sub(pos, stop)
        line_start, pos = nl ~= nil, stop + 1
      end
    end
    return (table.concat(out):gsub(NOT_BASE64, ""))
  end
end

local function decrypt_pieces(env, read, write, progress, B, workers)
  local threads, run = runner(env, workers)
  local size, filter, pending, seen, any = text_chunk(B, threads), marker_filter(), "", 0, false
  while true do
    local piece, err = read(size)
    if err then return nil, err, z.NRVERR_FILE_IO end
    if not piece or piece == "" then break end
    seen = seen + #piece
    pending = pending .. filter(piece)
    while #pending >= size do
      local ok, msg, code = decrypt_text(run, pending:sub(1, size), write)
      if not ok then return nil, msg, code end
      pending, any = pending:sub(size + 1), true
    end
    if progress then progress(seen) end
    collectgarbage()
  end
  if pending ~= "" then
    local ok, msg, code = decrypt_text(run, pending, write)
    if not ok then return nil, msg, code end
    any = true
  end
  if not any then return nil, "nothing to decrypt: the input holds no encrypted text", z.NRVERR_OPERATION_FAILED end
  return seen
end

--- A reader in the sense of the streams below that hands out the bytes of s.
function easy.string_reader(s)
  local pos = 1
  return function(n)
    local piece = s:sub(pos, pos + n - 1)
    pos = pos + n
    return piece
  end
end

local function collect(run, env, dir, input)
  local parts = {}
  local ok, msg, code = with_direction(env, dir, function(B)
    return run(env, easy.string_reader(input), function(s) parts[#parts + 1] = s; return true end, nil, B)
  end)
  if not ok then return nil, msg, code end
  return table.concat(parts)
end

--- Encrypts bytes with the environment's public key into base64 text (the stream format, one
--- text for the whole input). Refused when the environment holds no public key.
function easy.encrypt(env, bytes)
  return collect(encrypt_pieces, env, 1, bytes)
end

--- Decrypts base64 text (a bare stream, or a whole message file with its marker lines) with
--- the environment's private key. Blanks and line ends inside the text are skipped.
function easy.decrypt(env, text)
  return collect(decrypt_pieces, env, 1, text)
end

--- Encrypts with the PRIVATE key. This gives no secrecy: anyone holding the public key can
--- decrypt the result. It exists for peers that expect texts made this way.
function easy.encrypt_with_private_key_no_secrecy(env, bytes)
  return collect(encrypt_pieces, env, 0, bytes)
end

--- Decrypts a text made with the private key (see encrypt_with_private_key_no_secrecy) with
--- the public key.
function easy.decrypt_with_public_key(env, text)
  return collect(decrypt_pieces, env, 0, text)
end

--- Streams: read(n) returns up to n bytes (nil or "" at the end, or nil and a message on
--- failure); write(s) returns true or nil and a message; progress(n), if given, hears the input
--- bytes consumed so far. Memory stays bounded whatever the input size, and the joined output
--- is exactly what one call on the whole input gives. Returns the input bytes consumed, or nil,
--- a message and a status code (output written before a failure stays written).
--- workers, if given, are stream workers of zazurade.sys (sys.stream_workers) holding env's key:
--- the blocks then run on their threads; decrypting gives the same bytes, encrypting a text
--- that differs (as every encryption does) and decrypts the same.
function easy.encrypt_stream(env, read, write, progress, workers)
  return with_direction(env, 1, function(B) return encrypt_pieces(env, read, write, progress, B, workers) end)
end

function easy.decrypt_stream(env, read, write, progress, workers)
  return with_direction(env, 1, function(B) return decrypt_pieces(env, read, write, progress, B, workers) end)
end

--- The encrypted message file's text for bytes: the stream text between the two marker lines,
--- in lines of 64 characters, as nrv_write_secretmsg writes it (with LF line ends).
easy.MESSAGE_BEGIN = "#----- BEGIN USER MSG  -----"
easy.MESSAGE_END = "#----- END USER MSG -----"

--- Streams a message file: the public-key stream of encrypt_stream, framed by the markers.
function easy.message_stream(env, read, write, progress, workers)
  local ok, err = write(easy.MESSAGE_BEGIN)
  if not ok then return nil, err, z.NRVERR_FILE_IO end
  -- The pieces of text need not be multiples of 64 characters: a running column places the
  -- line breaks.
  local column = 0
  local function framed(text)
    local out = {}
    local pos = 1
    while pos <= #text do
      if column == 0 then out[#out + 1] = "\n" end
      local take = math.min(64 - column, #text - pos + 1)
      out[#out + 1] = text:sub(pos, pos + take - 1)
      pos, column = pos + take, (column + take) % 64
    end
    return write(table.concat(out))
  end
  local n, msg, code = easy.encrypt_stream(env, read, framed, progress, workers)
  if not n then return nil, msg, code end
  ok, err = write("\n" .. easy.MESSAGE_END .. "\n")
  if not ok then return nil, err, z.NRVERR_FILE_IO end
  return n
end

return easy
