#!/usr/bin/env bash
# Builds the test oracles and framework for a Windows cross build from Debian's own sources:
# GoogleTest (from /usr/src/googletest), GMP and OpenSSL (through `apt-get source`; a deb-src
# entry must exist, `make deps` adds one). Static libraries only, installed into PREFIX.
#
#   tools/win-test-deps.sh TARGET PREFIX      TARGET: i686-w64-mingw32 | x86_64-w64-mingw32
set -euo pipefail
target=$1
mkdir -p "$2/src"
prefix=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
arch=${target%%-*}

fetch() { # package, directory glob
  if ! ls -d "$prefix"/src/$2 >/dev/null 2>&1; then
    # The newest version's source may be missing from the mirror: then an older one of the list.
    (cd "$prefix/src" && { apt-get source "$1" >/dev/null 2>&1 ||
      for v in $(apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -rV); do
        apt-get source "$1=$v" >/dev/null 2>&1 && break
      done; }) && ls -d "$prefix"/src/$2 >/dev/null 2>&1 ||
      { echo "apt-get source $1 failed: is there a deb-src entry? (make deps adds one)" >&2; exit 1; }
  fi
  ls -d "$prefix"/src/$2 | head -1
}

if [ ! -f "$prefix/lib/libgtest.a" ]; then
  cmake -S /usr/src/googletest -B "$prefix/build-gtest" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$prefix/build-gtest" -j "$jobs" >/dev/null
  cmake --install "$prefix/build-gtest" >/dev/null
fi

if [ ! -f "$prefix/lib/libgmp.a" ]; then
  gmp=$(fetch gmp 'gmp-[0-9]*')
  # Debian's source leaves the manual out; configure still lists its Makefile.
  if [ ! -f "$gmp/doc/Makefile.in" ]; then
    mkdir -p "$gmp/doc" && printf '%%:\n\t@:\n' >"$gmp/doc/Makefile.in"
  fi
  rm -rf "$prefix/build-gmp" && mkdir -p "$prefix/build-gmp"
  (cd "$prefix/build-gmp" && "$gmp/configure" --host="$target" --prefix="$prefix" --disable-shared \
     --enable-static >/dev/null && make -j "$jobs" >/dev/null && make install >/dev/null)
fi

if [ ! -f "$prefix/lib/libcrypto.a" ] && [ ! -f "$prefix/lib64/libcrypto.a" ]; then
  ossl=$(fetch openssl 'openssl-[0-9]*')
  case "$arch" in
    i686) conf="mingw no-asm" ;;  # the i686 assembly does not assemble for this target
    *) conf="mingw64" ;;
  esac
  rm -rf "$prefix/build-openssl" && mkdir -p "$prefix/build-openssl"
  (cd "$prefix/build-openssl" && "$ossl/Configure" $conf --cross-compile-prefix="$target-" \
     --prefix="$prefix" --libdir=lib no-shared no-tests no-engine no-module >/dev/null &&
   make -j "$jobs" build_libs >/dev/null && make install_dev >/dev/null)
fi
echo "test dependencies for $target in $prefix"
