# Installs bin/zazurade with the directories of its modules written in, relative to the
# installed script (computed at install time, when the prefix is known), and its man page.
install(CODE "
  set(NRV_TOOL_SOURCE \"${CMAKE_SOURCE_DIR}/bin/zazurade\")
  set(NRV_TOOL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(NRV_TOOL_LUADIR \"${LUADIR}\")
  set(NRV_TOOL_LIBDIR \"${LUA_LIBDIR}\")
  set(NRV_TOOL_STAGE \"${CMAKE_BINARY_DIR}/tool-stage\")
  include(\"${CMAKE_SOURCE_DIR}/tools/write_tool.cmake\")
")
install(FILES ${CMAKE_SOURCE_DIR}/docs/zazurade.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
