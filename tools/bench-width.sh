#!/usr/bin/env bash
# The informational bench row for word width: the RSA-2048 private operation of the i686 build
# (gcc -m32: no 128-bit type, 32-bit words) against the x86-64 build, on the same key, the two
# probes run alternately so that the machine's load falls on both alike.
#   tools/bench-width.sh BUILD_DIR M32_BUILD_DIR
set -euo pipefail
native=$1 m32=$2
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-2}
if ! echo 'int main(){}' | g++ -m32 -x c++ - -o /dev/null 2>/dev/null; then
  echo "width: no 32-bit toolchain (make deps adds g++-multilib); row skipped"
  exit 0
fi
if [ -f "$m32/CMakeCache.txt" ]; then
  cmake "$m32" >/dev/null
else
  cmake -S "$root" -B "$m32" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/linux-m32.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DNORVA_TESTS=OFF >/dev/null
fi
cmake "$native" >/dev/null
cmake --build "$native" -j "$jobs" --target rsa_private_probe >/dev/null
cmake --build "$m32" -j "$jobs" --target rsa_private_probe >/dev/null
wide=() narrow=()
for round in 1 2 3; do
  wide+=("$("$native/rsa_private_probe")")
  narrow+=("$("$m32/rsa_private_probe")")
done
median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
w=$(median "${wide[@]}") n=$(median "${narrow[@]}")
awk -v w="$w" -v n="$n" 'BEGIN {
  printf "rsa2048_private  x86-64 build %.0f us, i686 build %.0f us: i686/x86-64 = %.2f (informational)\n", w, n, n / w }'
