-- `luarocks test`: busted's runner under the rock's own Lua, with the settings of .busted, so
-- that it runs the specs exactly as `busted` in the top directory does, whether busted is a rock
-- or a system package (Debian's lua-busted is not one LuaRocks knows).
require "busted.runner" ({ standalone = false })
