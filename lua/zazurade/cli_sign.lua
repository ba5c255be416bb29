--- zazurade.cli_sign: the sign and verify commands of the shell tool, and the P-256 and Ed25519
--- key types of keygen. Registered through zazurade.cli when the tool loads.
local cli = require "zazurade.cli"
local z = require "zazurade"
local easy = require "zazurade.easy"
local pem = require "zazurade.pem"
local sign = require "zazurade.sign"

local PIECE = 65536

local function read_all(path)
  local f, err = io.open(path, "rb")
  if not f then cli.fail("cannot open " .. err) end
  local data = f:read("*a")
  f:close()
  if not data then cli.fail("cannot read " .. path) end
  return data
end

-- The key at path as { kind = "rsa" | "p256" | "ed25519", private = bool, env | key }: our key
-- files by their names (NAME_private.key and NAME_public.key for RSA, .ecs for P-256, .ed25519
-- for Ed25519), else a PEM or DER key by its content.
local function load_key(path)
  if path:match("%.ecs$") then
    local key, msg, code = sign.ec_key_file(path)
    if not key then cli.fail_status(path, msg, code) end
    return { kind = "p256", private = key:is_private(), key = key }
  end
  if path:match("%.ed25519$") then
    local key, msg, code = sign.ed25519_key_file(path)
    if not key then cli.fail_status(path, msg, code) end
    return { kind = "ed25519", private = key:is_private(), key = key }
  end
  local data = read_all(path)
  local info = pem.identify(data)
  if info and info.algorithm == "rsa" then
    local env, status = z.nrv_create_env(1024, 0)
    cli.check(status, "environment")
    local which, msg, code = pem.import(env, data)
    if not which then cli.fail_status(path, msg, code) end
    return { kind = "rsa", private = which == "private", env = env }
  elseif info then
    local key, msg, code = sign.ec_key(data)
    if not key then cli.fail_status(path, msg, code) end
    return { kind = "p256", private = key:is_private(), key = key }
  end
  local ed = sign.ed25519_key(data)
  if ed then return { kind = "ed25519", private = ed:is_private(), key = ed } end
  if path:match("%.key$") then
    local kind, a, b = easy.read_key_file(path)
    if not kind then cli.fail_status(path, a, b) end
    local env, msg, code = easy.load_key(kind, a, b)
    if not env then cli.fail_status(path, msg, code) end
    return { kind = "rsa", private = kind == "private", env = env }
  end
  cli.fail(path .. ": not a key this tool reads (RSA .key files, P-256 .ecs files, Ed25519 " ..
    ".ed25519 files, or PEM/DER keys)")
end

-- SHA-256 of the input, read in pieces (constant memory for any size).
local function sha256_of(path)
  local d = sign.digest("sha256")
  cli.each_piece(path, PIECE, function(piece) d:update(piece) end)
  return d:finish()
end

local function rsa_opts(a) return { scheme = a.pkcs1 and "pkcs1" or "pss", prehashed = true } end

local function check_options(a, kind)
  if a.pkcs1 and kind ~= "rsa" then cli.usage_error("--pkcs1 is for RSA keys") end
  if a.raw and kind ~= "ed25519" then cli.usage_error("--raw is for Ed25519 keys") end
  if kind == "ed25519" and not a.raw then
    cli.fail("Ed25519 signatures are written and read raw (64 bytes, as OpenSSL's) with --raw; " ..
      "minisign's signature files are not supported yet")
  end
end

cli.add_command {
  name = "sign",
  summary = "Sign FILE with a private key; the signature goes to FILE.sig.",
  description = "Signs FILE (\"-\": standard input) with the private key KEY: RSA-PSS with " ..
    "SHA-256 and a 32-byte salt (--pkcs1: RSASSA-PKCS1-v1_5 with SHA-256), ECDSA P-256 with " ..
    "SHA-256 as DER, or Ed25519 raw (--raw). The signature is written as OpenSSL writes it, to " ..
    "SIG (default FILE.sig; \"-\" for standard output). RSA and ECDSA read FILE in pieces of " ..
    "any size.",
  params = {
    { "file", "The file to sign (\"-\": standard input)." },
    { "-k --key", "The private key: an RSA NAME_private.key, a P-256 .ecs file, an Ed25519 " ..
      ".ed25519 file, or a PEM/DER key." },
    { "-o --output", "Where the signature goes (default FILE.sig; \"-\": standard output)." },
    { "--pkcs1", "RSA: RSASSA-PKCS1-v1_5 instead of PSS.", flag = true },
    { "--raw", "Ed25519: the bare 64-byte signature.", flag = true },
  },
  run = function(a)
    if not a.key then cli.usage_error("sign needs the private key (-k KEY)") end
    local k = load_key(a.key)
    check_options(a, k.kind)
    if not k.private then cli.fail(a.key .. " holds a public key: signing needs the private key") end
    local sig, msg, code
    if k.kind == "rsa" then
      sig, msg, code = sign.rsa_sign(k.env, sha256_of(a.file), rsa_opts(a))
    elseif k.kind == "p256" then
      sig, msg, code = sign.ecdsa_sign(k.key, sha256_of(a.file), { prehashed = true })
    else
      local read, close = cli.open_input(a.file)
      local parts = {}
      while true do
        local piece, err = read(PIECE)
        if err then cli.fail(err) end
        if not piece or piece == "" then break end
        parts[#parts + 1] = piece
      end
      close()
      sig, msg, code = sign.ed25519_sign(k.key, table.concat(parts))
    end
    if not sig then cli.fail_status("sign", msg, code) end
    local out_path = a.output or (a.file == "-" and "-" or a.file .. ".sig")
    local out = cli.open_output(out_path)
    local ok, err = out:write(sig)
    if not ok then out:abort() cli.fail(err) end
    out:commit()
  end,
}

cli.add_command {
  name = "verify",
  summary = "Check FILE's signature with a public key; exit 0 only when it is valid.",
  description = "Checks the signature SIG (default FILE.sig) of FILE (\"-\": standard input) " ..
    "with the public key KEY (a private key serves as well), in the scheme of the key as sign " ..
    "makes it. Prints \"signature valid\" and exits 0 when it is valid; otherwise prints why " ..
    "on standard error and exits 1.",
  params = {
    { "file", "The signed file (\"-\": standard input)." },
    { "-k --key", "The public key: an RSA NAME_public.key, a P-256 .ecs file, an Ed25519 " ..
      ".ed25519 file, or a PEM/DER key." },
    { "-x --signature", "The signature file (default FILE.sig)." },
    { "--pkcs1", "RSA: RSASSA-PKCS1-v1_5 instead of PSS.", flag = true },
    { "--raw", "Ed25519: the bare 64-byte signature.", flag = true },
  },
  run = function(a)
    if not a.key then cli.usage_error("verify needs the public key (-k KEY)") end
    local sig_path = a.signature or (a.file ~= "-" and a.file .. ".sig")
    if not sig_path then cli.usage_error("verify of standard input needs the signature (-x SIG)") end
    local k = load_key(a.key)
    check_options(a, k.kind)
    local sig = read_all(sig_path)
    local ok, msg, code
    if k.kind == "rsa" then
      ok, msg, code = sign.rsa_verify(k.env, sha256_of(a.file), sig, rsa_opts(a))
    elseif k.kind == "p256" then
      ok, msg, code = sign.ecdsa_verify(k.key, sha256_of(a.file), sig, { prehashed = true })
    else
      local parts = {}
      cli.each_piece(a.file, PIECE, function(piece) parts[#parts + 1] = piece end)
      ok, msg, code = sign.ed25519_verify(k.key, table.concat(parts), sig)
    end
    if not ok then
      if code == z.NRVERR_INVALID_INPUT then
        cli.fail(("%s: the signature %s does not verify with %s"):format(a.file, sig_path, a.key))
      end
      cli.fail_status("verify", msg, code)
    end
    cli.print("signature valid")
  end,
}

cli.add_key_type {
  name = "ed25519",
  help = "Ed25519 in NAME/NAME_private.ed25519 and NAME/NAME_public.ed25519",
  run = function(a)
    if a.seed then cli.usage_error("Ed25519 keys are always fresh: --seed is for RSA") end
    local name = a.name or ("ed25519_" .. os.time())
    if not name:match("^[%w._-]+$") then cli.usage_error("NAME must be a plain file name of letters, digits, \".\", \"_\" and \"-\"") end
    local key, msg, code = sign.ed25519_generate()
    if not key then cli.fail_status("keygen", msg, code) end
    local private_path = ("%s/%s_private.ed25519"):format(name, name)
    local public_path = ("%s/%s_public.ed25519"):format(name, name)
    os.execute(("mkdir %q"):format(name))
    local done, wmsg, wcode = key:write_files(private_path, public_path)
    if not done then cli.fail_status("keygen", wmsg, wcode) end
    cli.print(private_path)
    cli.print(public_path)
  end,
}

cli.add_key_type {
  name = "p256",
  help = "P-256 in usr_private.ecs and usr_public.ecs in the current directory",
  run = function(a)
    local seed = a.seed and cli.integer(a.seed, "SEED", 1, 2147483647) or 0
    cli.check(z.nrv_gen_keypair_ecp(256, seed), "keygen")
  end,
}
