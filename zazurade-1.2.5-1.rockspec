rockspec_format = "3.0"
package = "zazurade"
version = "1.2.5-1"
-- A release is the tag v1.2.5; `luarocks make` in a checkout builds the checkout instead.
source = {
   url = "git+https://github.com/zazurade/zazurade.git",
   tag = "v1.2.5",
}
description = {
   summary = "RSA-OAEP, P-256, digests, identifiers and encodings for Lua 5.1 and LuaJIT",
   detailed = [[
      zazurade generates and reads RSA key pairs, encrypts byte streams with RSA-OAEP/SHA-256 as
      base64 text, writes encrypted message files, generates P-256 key pairs, takes SHA-1 and
      Keccak digests, draws identifiers, converts hex and base64 and hides short messages in BMP
      images. Its big-number engine is its own; it needs no other library at run time. The
      zazurade command wraps it for the shell.
   ]],
   license = "Proprietary",
}
dependencies = {
   "lua >= 5.1, < 5.2",
   "argparse >= 0.7",
}
build = {
   type = "cmake",
   -- The reference pages (api.md, cli.md, easy.md, the man page) go into the rock's tree.
   copy_directories = { "docs" },
   variables = {
      CMAKE_BUILD_TYPE = "Release",
      CMAKE_INSTALL_PREFIX = "$(PREFIX)",
      LUA_LIBDIR = "$(LIBDIR)",
      LUADIR = "$(LUADIR)",
      LUA51_INCLUDE_DIR = "$(LUA_INCDIR)",
      NORVA_TESTS = "OFF",
      NORVA_INSTALL_C = "OFF",
      CMAKE_INSTALL_BINDIR = "$(BINDIR)",
      CMAKE_INSTALL_MANDIR = "$(PREFIX)/doc/man",
   },
}
test = {
   -- The busted type would fetch busted as a rock; this runs busted's own runner, from a rock or
   -- from the system's package, as `busted` in the top directory does.
   type = "command",
   script = "tests/busted.lua",
}
