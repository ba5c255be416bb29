-- Calls cut short by a Lua error in the middle: a finaliser that raises, run by the collector
-- while a call converts its arguments or pushes its results. The error reaches the caller's
-- pcall; every later call gives the results it gave before, so nothing of the cut call is left
-- in the buffers the module reuses; and nothing leaks (the memcheck run of these specs checks
-- for definite leaks). Calls that return an environment are left out: the collector also steps
-- right after a function returns, and an error there loses the results, handle included, and
-- a handle does not own its environment.
local z = require "zazurade"
-- Locals, as a global looked up through the test runner's environment may run code that
-- allocates.
local pcall, error, collectgarbage, newproxy, getmetatable = pcall, error, collectgarbage,
  newproxy, getmetatable

-- A value whose finaliser raises, left for the collector.
local function plant()
  local p = newproxy(true)
  getmetatable(p).__gc = function() error("finaliser raised", 0) end
end

-- Calls f(args_of(i)) for i = 1, 2, ... with a raising finaliser pending and the collector
-- stepping at every allocation; returns how many calls the error cut short. Between a planting
-- and the call it cuts, only the calls allocate: args_of and check(...) (which sees every finished
-- call's results) must not, nor may the results be strings still referenced elsewhere (an
-- equal string is shared, and its push then allocates nothing).
-- Runs the finalisers still pending, however many raise.
local function drain()
  while not pcall(collectgarbage, "collect") do end
end

local function cut_calls(f, args_of, check)
  drain()
  -- A debug hook of the test runner would allocate between the calls.
  local hook, mask, count = debug.gethook()
  debug.sethook()
  -- Every collector step a whole cycle, a step after every few hundred bytes.
  local pause = collectgarbage("setpause", 1)
  local stepmul = collectgarbage("setstepmul", 1000000)
  local cut, i = 0, 0
  for _ = 1, 8 do
    pcall(plant)
    for _ = 1, 5000 do
      i = i + 1
      local ok, a, b = pcall(f, args_of(i))
      if ok then
        check(a, b)
      elseif a == "finaliser raised" then
        cut = cut + 1
        break
      else
        error(a)
      end
    end
  end
  collectgarbage("setpause", pause)
  collectgarbage("setstepmul", stepmul)
  drain() -- the last planted finalisers
  if hook then debug.sethook(hook, mask, count) end
  return cut
end

describe("a Lua error raised in the middle of a call", function()
  local lua51 = not rawget(_G, "jit")

  it("leaves slot results as they were", function()
    local env = z.nrv_create_env(1024, 0)
    local before = {}
    for seed = 1, 20 do before[seed] = {z.nrv_gen_uuid(env, seed, 0)} end
    local bad = 0
    local cut = cut_calls(z.nrv_gen_uuid, function(i) return env, 1000 + i, 0 end, function(st, id)
      if st ~= 0 or #id ~= 32 then bad = bad + 1 end
    end)
    assert.are.equal(0, bad)
    if lua51 then assert.is_true(cut > 0, "no call was cut short") end
    for seed = 1, 20 do assert.are.same(before[seed], {z.nrv_gen_uuid(env, seed, 0)}) end
    assert.are.equal(select(2, z.nrv_gen_uuid(env, 1001, 0)), select(2, z.nrv_gen_uuid(env, 1001, 0)))
    assert.are.equal(0, z.nrv_delete_env(env))
  end)

  it("leaves area results as they were", function()
    -- The data are numbers, which the call turns into text (new strings each time).
    local area = string.rep("\0", 21)
    local first, last = {}, {}
    for n = 1, 32 do
      local st, d = z.nrv_get_sha(10000000 + n, 8, area, 160)
      assert.are.same({0, 20}, {st, #d})
      first[n], last[n] = d:byte(1), d:byte(20)
    end
    local bad = 0
    local cut = cut_calls(z.nrv_get_sha, function(i) return 20000000 + i, 8, area, 160 end,
      function(st, d)
        if st ~= 0 or #d ~= 20 then bad = bad + 1 end
      end)
    assert.are.equal(0, bad)
    if lua51 then assert.is_true(cut > 0, "no call was cut short") end
    for n = 1, 32 do
      local st, d = z.nrv_get_sha(10000000 + n, 8, area, 160)
      assert.are.same({0, first[n], last[n]}, {st, d:byte(1), d:byte(20)})
    end
    -- A shorter digest into a longer area afterwards: only its own bytes come back.
    local st, d = z.nrv_get_sha(10000032, 8, string.rep("\0", 65), 160)
    assert.are.same({0, 20, first[32]}, {st, #d, d:byte(1)})
  end)

  it("serves a call made from a finaliser while another call pushes its results", function()
    local env = z.nrv_create_env(1024, 0)
    local _, inner_want = z.nrv_gen_uuid(env, 7, 0)
    local total = 3000
    local outer, inner = {}, {}
    for k = 1, total do outer[k], inner[k] = false, false end
    local ni = 0
    local function plant_caller()
      local p = newproxy(true)
      getmetatable(p).__gc = function()
        ni = ni + 1
        inner[ni] = select(2, z.nrv_gen_uuid(env, 7, 0))
      end
    end
    drain()
    local hook, mask, count = debug.gethook()
    debug.sethook()
    local pause = collectgarbage("setpause", 1)
    local stepmul = collectgarbage("setstepmul", 1000000)
    for k = 1, total do
      if k % 10 == 1 then plant_caller() end
      local _, id = z.nrv_gen_uuid(env, 5000 + k, 0)
      outer[k] = id
    end
    collectgarbage("setpause", pause)
    collectgarbage("setstepmul", stepmul)
    drain()
    if hook then debug.sethook(hook, mask, count) end
    assert.is_true(ni > 0)
    for k = 1, ni do assert.are.equal(inner_want, inner[k]) end
    for k = 1, total, 7 do assert.are.equal(select(2, z.nrv_gen_uuid(env, 5000 + k, 0)), outer[k]) end
    assert.are.equal(0, z.nrv_delete_env(env))
  end)
end)
