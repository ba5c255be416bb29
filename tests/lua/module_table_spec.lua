-- The zazurade table holds exactly its closed list of functions and constants; new features
-- live in submodules (zazurade.sizes, zazurade.pem, ...), which leave it as it is.
local z = require "zazurade"

local FUNCTIONS = {
  "nrv_create_env", "nrv_free_env", "nrv_delete_env", "nrv_set_lasterr", "nrv_errctx",
  "nrv_errmacro", "nrv_errmsg", "nrv_get_errmsg", "nrv_get_verkey", "nrv_get_verstr",
  "nrv_gen_rkey", "nrv_gen_uuid", "nrv_gen_product_id", "nrv_base16", "nrv_b64_encode",
  "nrv_b64_decode", "nrv_get_hash16", "nrv_get_hash12", "nrv_get_hash8", "nrv_get_sha",
  "nrv_hash_file", "nrv_st_encode", "nrv_st_decode", "nrv_new_keypair", "nrv_gen_keypair",
  "nrv_get_keypair", "nrv_keys_loaded", "nrv_write_keypair", "nrv_write_keypair_carr",
  "nrv_read_public_key", "nrv_read_private_key", "nrv_load_public_key", "nrv_load_private_key",
  "nrv_parse_keypair", "nrv_set_rsa_dir", "nrv_exd_bstream", "nrv_write_secretmsg",
  "nrv_gen_keypair_ecp",
}

local CONSTANTS = {
  NRVVER_MAJOR = 1, NRVVER_MINOR = 2, NRVVER_RELEASE = 5, NRVVER_REVISION = 285,
  NRVPAR_NONE = -1, NRVPAR_DEFAULT = 0, NRVPAR_ENCRYPT = 0, NRVPAR_DECRYPT = 1,
  NRVPAR_PUBKEY = 1, NRVPAR_PRIVKEY = 2, NRVPAR_MAX_PATH = 2048, NRVPAR_MAX_CHARS_PER_LINE = 256,
  NRVPAR_NUMBER_OF_ERROR_CODES = 52, NRVPAR_MAX_LENGTH_ERROR_MESSAGE = 32,
  NRV_OK = 0, NRVERR_FIRST_CARD = 1, NRVERR_MEMORY = 2, NRVERR_FILE_NOT_FOUND = 3,
  NRVERR_INVALID_NULL = 4, NRVERR_INVALID_DOMAIN = 9, NRVERR_INVALID_ENV = 15,
  NRVERR_INVALID_INPUT = 16, NRVERR_UNABLE_TO_OPEN_FILE = 17, NRVERR_OPERATION_FAILED = 19,
  NRVERR_PRIVKEY_FILE_NOT_FOUND = 20, NRVERR_PUBKEY_FILE_NOT_FOUND = 21, NRVERR_NOT_SUPPORTED = 22,
  NRVERR_INVALID_KEYLEN = 23, NRVERR_NOT_AVAILABLE = 24, NRVERR_INVALID_KEY = 25,
  NRVERR_SHORT_KEY = 26, NRVERR_BAD_ERRORCODE = 27, NRVERR_INTERNAL = 28, NRVERR_ENV_NOT_READY = 29,
  NRVERR_ALREADY_LOADED = 30, NRVERR_SYSTEM = 31, NRVERR_KEYS_NOT_LOADED = 34,
  NRVERR_PRIVKEY_FILE_EXISTS = 35, NRVERR_PUBKEY_FILE_EXISTS = 36,
  NRVERR_KEYSIZE_MISMATCH_ENV = 37, NRVERR_BUFFER_TOO_LONG = 45, NRVERR_MKDIR_FAILED = 46,
  NRVERR_PRIVKEY_NOT_LOADED = 47, NRVERR_PUBKEY_NOT_LOADED = 48, NRVERR_FILE_TOO_SMALL = 49,
  NRVERR_FILE_IO = 50, NRVERR_INPUT_TOO_BIG = 51, NRVERR_LAST_CARD = 52,
}

local SIZE_FUNCTIONS = {"nrv_b64_encode_size", "nrv_b64_decode_size", "nrv_exd_bstream_size"}

local function sorted_keys(t)
  local list = {}
  for k in pairs(t) do list[#list + 1] = k end
  table.sort(list)
  return list
end

describe("the zazurade table", function()
  it("holds exactly the listed functions and constants, nothing else", function()
    local expected = {}
    for _, name in ipairs(FUNCTIONS) do expected[name] = "function" end
    for name in pairs(CONSTANTS) do expected[name] = "number" end
    local seen = {}
    for name, value in pairs(z) do seen[name] = type(value) end
    assert.are.same(sorted_keys(expected), sorted_keys(seen))
    assert.are.same(expected, seen)
    assert.are.equal(38, #FUNCTIONS)
  end)

  it("gives every constant its value", function()
    for name, value in pairs(CONSTANTS) do
      assert.are.equal(value, z[name], name)
    end
  end)

  it("stays the same after every submodule is loaded", function()
    local before = sorted_keys(z)
    for _, sub in ipairs({"zazurade.sizes", "zazurade.pem", "zazurade.easy"}) do
      require(sub)
    end
    assert.are.same(before, sorted_keys(z))
  end)
end)

describe("zazurade.sizes", function()
  local sizes = require "zazurade.sizes"

  it("holds the three size functions, none of them in the zazurade table", function()
    assert.are.same({"nrv_b64_decode_size", "nrv_b64_encode_size", "nrv_exd_bstream_size"}, sorted_keys(sizes))
    for _, name in ipairs(SIZE_FUNCTIONS) do
      assert.are.equal("function", type(sizes[name]), name)
      assert.is_nil(rawget(z, name), name)
    end
  end)

  it("sizes the areas that the module's functions fill", function()
    local data = "attack at dawn"
    local enc_size = sizes.nrv_b64_encode_size(#data)
    assert.are.equal(20, enc_size)
    local out = string.rep("\0", enc_size)
    local text = z.nrv_b64_encode(data, #data, out, nil)
    assert.are.equal(enc_size, #text)
    assert.are.equal(#data, sizes.nrv_b64_decode_size(text))

    local env = z.nrv_create_env(1024, 0)
    assert.are.equal(0, z.nrv_new_keypair(env, 1024))
    assert.are.equal(0, z.nrv_set_rsa_dir(env, 1))
    local size = sizes.nrv_exd_bstream_size(env, data, #data, z.NRVPAR_ENCRYPT)
    -- one 1024-bit block: 128 bytes as base64, and the terminator
    assert.are.equal(4 * math.ceil(128 / 3) + 1, size)
    local status, len = z.nrv_exd_bstream(env, data, #data, string.rep("\0", size), z.NRVPAR_ENCRYPT)
    assert.are.equal(0, status)
    assert.are.equal(size - 1, len)
    z.nrv_delete_env(env)
  end)

  it("checks its arguments as the module's functions do", function()
    assert.has_error(function() sizes.nrv_b64_encode_size() end)
    assert.has_error(function() sizes.nrv_exd_bstream_size({}, "x", 1, 0) end)
    local ok, msg = pcall(sizes.nrv_exd_bstream_size, io.stdout, "x", 1, 0)
    assert.is_false(ok)
    assert.matches("Error in nrv_exd_bstream_size %(arg 1%), expected 'struct NRVENV %*|pNRVENV' got 'userdata %(unknown type%)'$", msg)
    assert.are.equal(0, sizes.nrv_exd_bstream_size(nil, "x", 1, 0))
  end)
end)
