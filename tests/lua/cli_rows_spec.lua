-- Commands and key types added to the tool from a file of their own, as a module beside
-- zazurade.cli would add them: declared as rows, listed where they ask, parsed and run.
local h = testhelp

if h.windows then
  describe("tool rows from other files", function() pending("POSIX only") end)
  return
end

local EXTENSION = [[
local cli = require "zazurade.cli"
cli.add_command {
  name = "greet",
  summary = "Say hello.",
  description = "Says hello to WHO.",
  before = "version",
  params = {
    { "who", "Who to greet." },
    { "-l --loud", "Shout.", flag = true },
    { "--times", "How often.", default = "1", choices = { "1", "2" } },
    { one_of = { { "--en", "In English.", flag = true }, { "--fr", "In French.", flag = true } } },
  },
  run = function(a)
    local word = a.fr and "salut" or "hello"
    if a.loud then word = word:upper() end
    for _ = 1, tonumber(a.times) do cli.print(word .. " " .. a.who) end
  end,
}
cli.add_key_type {
  name = "toy",
  help = "a key that is not one",
  run = function(a) cli.print("toy key " .. tostring(a.name)) end,
}
]]

describe("tool rows from other files", function()
  local dir
  before_each(function()
    dir = h.tmpdir()
    h.write_file(dir .. "/tool_extension.lua", EXTENSION)
    h.write_file(dir .. "/run.lua",
      'require "tool_extension"\nos.exit(require("zazurade.cli").main({...}))\n')
  end)
  after_each(function() h.rmtree(dir) end)

  local function run(args)
    local cmd = ("cd %s && env LUA_PATH=%s LUA_CPATH=%s %s run.lua %s > out 2> err < /dev/null; echo $?")
      :format(h.q(dir), h.q("./?.lua;" .. package.path), h.q(package.cpath), h.host, args)
    local p = io.popen(cmd)
    local rc = tonumber(p:read("*a"))
    p:close()
    return rc, h.read_file(dir .. "/out"), h.read_file(dir .. "/err")
  end

  it("parses and runs a command declared as rows", function()
    local cases = {
      { "greet you", 0, "hello you\n" },
      { "greet -l --times 2 you", 0, "HELLO you\nHELLO you\n" },
      { "greet --fr you", 0, "salut you\n" },
      { "greet --loud --fr you", 0, "SALUT you\n" },
      { "greet --en --fr you", 2, "" },
      { "greet --times 3 you", 2, "" },
      { "greet", 2, "" },
    }
    for _, c in ipairs(cases) do
      local rc, out = run(c[1])
      assert.are.same({ c[2], c[3] }, { rc, out }, c[1])
    end
  end)

  it("lists the command where it asks and gives it its own help", function()
    local rc, out = run("--help")
    assert.are.equal(0, rc)
    local greet, version = out:find("\n   greet "), out:find("\n   version ")
    assert.truthy(greet and version and greet < version, out)
    rc, out = run("greet --help")
    assert.are.equal(0, rc)
    for _, piece in ipairs({ "Says hello to WHO.", "Who to greet.", "-l, --loud", "Shout.",
                             "--times {1,2}", "(default: 1)", "[--en] | [--fr]" }) do
      assert.truthy(out:find(piece, 1, true), piece)
    end
  end)

  it("gives keygen --type once a second key type is added", function()
    local rc, out = run("keygen --help")
    assert.are.equal(0, rc)
    assert.truthy(out:find("--type {rsa,", 1, true) and out:find(",toy}", 1, true), out)
    assert.truthy(out:find("toy: a key that is not one", 1, true), out)
    assert.are.same({ 0, "toy key mine\n" }, { (run("keygen --type toy mine")) == 0 and 0 or 1,
                                              h.read_file(dir .. "/out") })
    assert.are.equal(2, (run("keygen --type none mine")))
    -- rsa stays the default type
    rc = run("keygen -b 784 -s 7 k")
    assert.are.equal(0, rc)
    assert.truthy(h.read_file(dir .. "/k/k_public.key"))
  end)
end)
