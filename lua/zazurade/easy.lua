--- zazurade.easy: the toolkit without output areas and status codes.
--
-- Every function is a thin call of the zazurade module. On success it returns its result; on
-- failure it returns nil, the catalogue message and the status code, so it reads naturally with
-- `assert` or `local r, err, code = ...`.
--
--     local easy = require "zazurade.easy"
--     local text = assert(easy.encrypt(env, "hello"))
--     print(easy.sha("abc", 256))
local z = require "zazurade"

local easy = {}

local function fail(code)
  return nil, z.nrv_errmsg(nil, code), code
end

--- Lower-case hexadecimal text of a byte string.
function easy.hex(bytes)
  return (bytes:gsub(".", function(c) return ("%02x"):format(c:byte()) end))
end

-- Digest size in bytes for a size in bits, as the module selects it (0 means 256).
local function digest_bytes(bits)
  bits = bits or 256
  local n = math.floor(bits / 8)
  if bits == 0 then n = 32 end
  return n
end

--- Digest of a byte string as lower-case hex: 160 bits SHA-1, 224/256/384/512 Keccak.
function easy.sha(bytes, bits)
  bits = bits or 256
  local n = digest_bytes(bits)
  if n <= 0 or n > 64 then return fail(z.NRVERR_INVALID_INPUT) end
  local status, digest = z.nrv_get_sha(bytes, #bytes, string.rep("\0", n + 1), bits)
  if status ~= 0 then return fail(status) end
  return easy.hex(digest)
end

--- Digest of a text file's characters (line ends dropped) as lower-case hex.
function easy.hash_file(path, bits)
  bits = bits or 256
  local status, hash = z.nrv_hash_file(path, string.rep("\0", 129), bits)
  if status ~= 0 then return fail(status) end
  return hash
end

--- A version-4 UUID as 32 upper-case hex digits; seed 0 uses the clock, a negative seed
--- continues the environment's sequence.
function easy.uuid(env, seed)
  local status, uuid = z.nrv_gen_uuid(env, seed or 0, nil)
  if status ~= 0 then return fail(status) end
  return uuid
end

--- Encrypts bytes with the environment's keys (direction as set by nrv_set_rsa_dir) into base64.
function easy.encrypt(env, bytes)
  local size = z.nrv_exd_bstream_size(env, bytes, #bytes, z.NRVPAR_ENCRYPT)
  local status, _, text = z.nrv_exd_bstream(env, bytes, #bytes, string.rep("\0", size),
                                            z.NRVPAR_ENCRYPT)
  if status ~= 0 then return fail(status) end
  return text
end

--- Decrypts base64 text made by encrypt (blanks and line ends inside are skipped).
function easy.decrypt(env, text)
  local size = z.nrv_exd_bstream_size(env, text, #text, z.NRVPAR_DECRYPT)
  local status, _, bytes = z.nrv_exd_bstream(env, text, #text, string.rep("\0", size),
                                             z.NRVPAR_DECRYPT)
  if status ~= 0 then return fail(status) end
  return bytes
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

return easy
