#!/usr/bin/env bash
# The shell tool decrypting (and encrypting) a large input on one thread, as it did before it
# had threads, against the same on N threads: `zazurade decrypt -j 1` and `-j N` in alternating
# rounds on the same text, the ratio of their wall-clock times taken per round and reported as
# median and range. The 2048-bit key is made by OpenSSL and imported.
#
#   bench/stream_threads.sh [BUILD]      (make bench-threads)
#   SIZE_MB (50), ROUNDS (3), JOBS_LIST ("2 <processors>"), CPUS (a taskset list, all by default)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
size_mb=${SIZE_MB:-50}
rounds=${ROUNDS:-3}
jobs_list=${JOBS_LIST:-"2 $(nproc)"}
pin=()
if [ -n "${CPUS:-}" ]; then pin=(taskset -c "$CPUS"); fi

work=$(mktemp -d /tmp/zazurade-threads-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
Z() { "${pin[@]}" env LUA_PATH="$here/lua/?.lua;;" LUA_CPATH="$build/?.so;;" lua5.1 "$here/bin/zazurade" "$@"; }

cd "$work"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out k.pem 2> /dev/null
Z import k.pem k > /dev/null
head -c $((size_mb * 1048576)) /dev/urandom > plain.bin
Z encrypt -k k_public.key plain.bin cipher.txt

seconds() { local t0 t1; t0=$(date +%s.%N); "$@"; t1=$(date +%s.%N); echo "$t1 - $t0" | bc -l; }
stats() { # numbers on stdin -> "median (min .. max)"
  sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
                   printf "%.2f (%.2f .. %.2f)", m, v[1], v[NR] }'
}

echo "zazurade: ${size_mb} MiB, 2048-bit key from OpenSSL, $rounds rounds, $(nproc) processors" \
     "(${CPUS:-all}); $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')"
for op in decrypt encrypt; do
  if [ $op = decrypt ]; then input=cipher.txt; key=k_private.key; else input=plain.bin; key=k_public.key; fi
  declare -A ratios=() times=()
  one_times=""
  for r in $(seq "$rounds"); do
    t1=$(seconds Z $op -j 1 -k $key $input out.bin)
    one_times="$one_times $t1"
    for n in $jobs_list; do
      tn=$(seconds Z $op -j "$n" -k $key $input out.bin)
      if [ $op = decrypt ] && ! cmp -s out.bin plain.bin; then echo "decrypt -j $n: wrong bytes" >&2; exit 1; fi
      ratios[$n]="${ratios[$n]:-} $(echo "$t1 / $tn" | bc -l)"
      times[$n]="${times[$n]:-} $tn"
    done
  done
  printf '%s -j 1: %s s\n' "$op" "$(echo $one_times | tr ' ' '\n' | stats)"
  for n in $jobs_list; do
    printf '%s -j %s: %s s, speed-up per round %s\n' "$op" "$n" \
      "$(echo ${times[$n]} | tr ' ' '\n' | stats)" "$(echo ${ratios[$n]} | tr ' ' '\n' | stats)"
  done
  unset ratios times
done
