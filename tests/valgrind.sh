#!/usr/bin/env bash
# Runs every Lua spec under valgrind memcheck with the lua5.1 host (LuaJIT's allocator and JIT
# do not suit memcheck). Cases tagged #slow (large key generation) are left out. Any invalid
# access or definite leak fails the run.
#   usage: tests/valgrind.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?build dir}" && pwd)"
busted="$(command -v busted)"
logs="$build/valgrind"
mkdir -p "$logs"

export LUA_CPATH="$build/?.so;;"
export LUA_PATH="$root/lua/?.lua;$root/tests/lua/?.lua;;"
export NORVA_SOURCE_DIR="$root"
export NORVA_LUA_HOST=lua5.1
export NORVA_VALGRIND=1

run_one() {
  local spec="$1" name
  name="$(basename "$spec" .lua)"
  if (cd "$build" && valgrind --quiet --error-exitcode=1 --leak-check=full \
        --errors-for-leak-kinds=definite --show-leak-kinds=definite --track-origins=yes \
        --suppressions="$root/tests/valgrind.supp" --log-file="$logs/$name.log" \
        lua5.1 "$busted" --helper="$root/tests/lua/helper.lua" --exclude-tags=slow \
        --output=plainTerminal "$spec" >"$logs/$name.out" 2>&1); then
    echo "memcheck $name: clean ($(tail -n 1 "$logs/$name.out" | tr -d '\033' | sed 's/\[[0-9;]*m//g'))"
  else
    echo "memcheck $name: FAILED"
    cat "$logs/$name.out" "$logs/$name.log"
    return 1
  fi
}
export -f run_one
export root build busted logs

ls "$root"/tests/lua/*_spec.lua | xargs -P "${JOBS:-$(nproc)}" -I{} bash -c 'run_one "$@"' _ {}
