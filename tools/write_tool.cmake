# Run at install time by tools/install_tool.cmake: writes the tool with its module directories.
foreach(v NRV_TOOL_BINDIR NRV_TOOL_LUADIR NRV_TOOL_LIBDIR)
  if(NOT IS_ABSOLUTE "${${v}}")
    set(${v} "${CMAKE_INSTALL_PREFIX}/${${v}}")
  endif()
endforeach()
file(RELATIVE_PATH rel_lua "${NRV_TOOL_BINDIR}" "${NRV_TOOL_LUADIR}")
file(RELATIVE_PATH rel_lib "${NRV_TOOL_BINDIR}" "${NRV_TOOL_LIBDIR}")
if(rel_lua STREQUAL "")
  set(rel_lua ".")
endif()
if(rel_lib STREQUAL "")
  set(rel_lib ".")
endif()
set(dirs "\"${rel_lua}\", \"${rel_lib}\"")
# LuaRocks installs into the rock's own directory and then moves the modules into its tree:
# the tool in <tree>/lib/luarocks/rocks-5.1/<name>/<version>/bin finds them in the tree.
if(NRV_TOOL_BINDIR MATCHES "/lib/luarocks/rocks-5\\.1/[^/]+/[^/]+/bin/?$")
  string(APPEND dirs ", \"../../../../../../share/lua/5.1\", \"../../../../../../lib/lua/5.1\"")
endif()
file(READ "${NRV_TOOL_SOURCE}" text)
string(REPLACE "local MODULE_DIRS = nil" "local MODULE_DIRS = { ${dirs} }" text "${text}")
file(WRITE "${NRV_TOOL_STAGE}/zazurade" "${text}")
file(INSTALL "${NRV_TOOL_STAGE}/zazurade" DESTINATION "$ENV{DESTDIR}${NRV_TOOL_BINDIR}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                      WORLD_READ WORLD_EXECUTE)
