#!/usr/bin/env bash
# Builds a Lua 5.1 host for a foreign target from Debian's own source packages: the interpreter
# and its library (a DLL on Windows), the headers, LuaFileSystem, and the two small C modules
# busted needs (our own shim, tests/host_shim.c). Nothing comes from anywhere but the Debian
# mirror apt already uses (through `apt-get source`, so a deb-src entry must exist: `make deps`).
#
#   tools/lua-host/build.sh TARGET OUT [LUA_DLL]
#     TARGET  i686-w64-mingw32 | x86_64-w64-mingw32 | linux-m32
#     OUT     output tree: bin/ (lua or lua.exe, lua DLL), include/, lib/, cmod/ (C modules)
#     LUA_DLL base name of the Windows Lua DLL the host ships (lua51 or lua5.1; default lua51)
set -euo pipefail
target=$1 out=$2 dll=${3:-lua51}
here=$(cd "$(dirname "$0")" && pwd)
src_root=$(cd "$here/../.." && pwd)
mkdir -p "$out"/src "$out"/bin "$out"/include "$out"/lib "$out"/cmod/system "$out"/cmod/term
out=$(cd "$out" && pwd)

fetch() { # package, directory glob
  if ! ls -d "$out"/src/$2 >/dev/null 2>&1; then
    # The newest version's source may be missing from the mirror: then an older one of the list.
    (cd "$out/src" && { apt-get source "$1" >/dev/null 2>&1 ||
      for v in $(apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -rV); do
        apt-get source "$1=$v" >/dev/null 2>&1 && break
      done; }) && ls -d "$out"/src/$2 >/dev/null 2>&1 ||
      { echo "apt-get source $1 failed: is there a deb-src entry? (make deps adds one)" >&2; exit 1; }
  fi
  ls -d "$out"/src/$2 | head -1
}
lua_src=$(fetch lua5.1 'lua5.1-5.1.*')/src
lfs_src=$(fetch lua-filesystem 'lua-filesystem-*')/src

core="lapi lcode ldebug ldo ldump lfunc lgc llex lmem lobject lopcodes lparser lstate lstring
      ltable ltm lundump lvm lzio lauxlib lbaselib ldblib liolib lmathlib loslib ltablib lstrlib
      loadlib linit"
cp "$lua_src"/lua.h "$lua_src"/luaconf.h "$lua_src"/lualib.h "$lua_src"/lauxlib.h "$out/include/"
[ -f "$lua_src"/lua.hpp ] && cp "$lua_src"/lua.hpp "$out/include/" || cp "$lua_src"/../etc/lua.hpp "$out/include/"

case "$target" in
  *-w64-mingw32)
    cc="$target-gcc -static-libgcc"
    objs=()
    for f in $core; do
      $cc -O2 -DLUA_BUILD_AS_DLL -c "$lua_src/$f.c" -o "$out/lib/$f.o"
      objs+=("$out/lib/$f.o")
    done
    $cc -shared -o "$out/bin/$dll.dll" "${objs[@]}" -Wl,--out-implib,"$out/lib/lib$dll.dll.a" -s
    $cc -O2 -o "$out/bin/lua.exe" "$lua_src/lua.c" "$out/lib/lib$dll.dll.a" -s
    mod() { $cc -O2 -shared -I"$out/include" -o "$1" "${@:2}" "$out/lib/lib$dll.dll.a" -s; }
    ext=dll
    ;;
  linux-m32)
    # Debian's module-path patch takes the multiarch triplet from a generated header.
    echo '#define DEB_HOST_MULTIARCH "i386-linux-gnu"' >"$out/include/lua5.1-deb-multiarch.h"
    cc="gcc -m32 -I$out/include"
    objs=()
    for f in $core; do
      $cc -O2 -fPIC -DLUA_USE_POSIX -DLUA_USE_DLOPEN -c "$lua_src/$f.c" -o "$out/lib/$f.o"
      objs+=("$out/lib/$f.o")
    done
    ar rcs "$out/lib/liblua5.1.a" "${objs[@]}"
    $cc -O2 -DLUA_USE_POSIX -DLUA_USE_DLOPEN -o "$out/bin/lua" "$lua_src/lua.c" "$out/lib/liblua5.1.a" \
      -Wl,-E -ldl -lm
    mod() { $cc -O2 -fPIC -shared -I"$out/include" -o "$1" "${@:2}"; }
    ext=so
    ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
esac

mod "$out/cmod/lfs.$ext" "$lfs_src/lfs.c"
mod "$out/cmod/system/core.$ext" -DSHIM_SYSTEM "$src_root/tests/host_shim.c"
mod "$out/cmod/term/core.$ext" -DSHIM_TERM "$src_root/tests/host_shim.c"
echo "Lua host for $target in $out"
