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

-- ---- digests, short hashes, image codec

-- ---- RSA keys

-- ---- RSA encryption, message file

-- ---- EC keys

os.execute("rm -rf '" .. scratch .. "'")
print("\ndemo finished")
