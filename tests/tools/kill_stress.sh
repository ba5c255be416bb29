#!/bin/sh
# Kills writers with SIGKILL at random moments and counts what they leave behind:
#   pair     nrv_write_keypair replacing a key pair again and again (two keys in turn): a
#            mismatched pair (private file of one key beside the public file of the other)
#   import   pem.import_files of a private key into a fresh name
#   ec       nrv_gen_keypair_ecp in an empty directory: one file without the other
# For each it counts the bad outcomes right after the kill and once the next writer has written
# in the same directory (which finishes or undoes a pair caught between its renames), the
# temporaries left right after the kill, how many of them hold a private key, and what remains of
# them after the next write (which must be nothing).
#   tests/tools/kill_stress.sh BUILD_DIR [RUNS]
set -u
build=$(cd "$1" && pwd)
runs=${2:-200}
src=$(cd "$(dirname "$0")/../.." && pwd)
export LUA_CPATH="$build/?.so;;" LUA_PATH="$src/lua/?.lua;;"
lua=${LUA:-lua5.1}
work=$(mktemp -d /tmp/norva_kill.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Two key pairs to write in turn, and a standard private key to import.
cd "$work" || exit 1
$lua -e '
local z = require "zazurade"
for _, name in ipairs { "a", "b" } do
  local env = z.nrv_create_env(1024, 0)
  assert(z.nrv_new_keypair(env, 1024) == 0)
  assert(z.nrv_write_keypair(env, name .. "_private.key", name .. "_public.key") == 0)
  z.nrv_delete_env(env)
end
local f = assert(io.open("import.pem", "wb"))
f:write(assert(require("zazurade.pem").export_file("a_private.key")))
f:close()' || exit 1

# A random delay below $1 microseconds, as a sleep argument.
delay() { awk -v max="$1" -v seed="$(od -An -N4 -tu4 /dev/urandom)" 'BEGIN { srand(seed); printf "%.6f", rand() * max / 1e6 }'; }

# Our leftovers: temporaries and the ready second files of pairs.
temporaries() { find "$1" -maxdepth 1 \( -name '*.nrv.*.tmp' -o -name '*.nrv.*.rd[yn]' \) | wc -l; }
private_temporaries() {
  n=0
  for t in "$1"/*.nrv.*.tmp "$1"/*.nrv.*.rd[yn]; do
    [ -f "$t" ] || continue
    [ "$(wc -l < "$t")" -ge 2 ] && n=$((n + 1))
  done
  echo $n
}
# The next writer in a directory: a small plain file written through the same driver.
next_write() { (cd "$1" && $lua -e 'local z = require "zazurade"
  local env = z.nrv_create_env(1024, 0); z.nrv_new_keypair(env, 1024)
  z.nrv_write_keypair(env, nil, "next_public.key")'); }

report() {
  printf '%-7s runs %d  bad %d, after the next write %d  temporaries %d (private %d), after the next write %d\n' \
    "$1" "$runs" "$2" "$3" "$4" "$5" "$6"
}

# --- pair: replacing a key pair in a loop ----------------------------------------------------
matched() {
  for k in a b; do
    if cmp -s "$1/k_private.key" ${k}_private.key && cmp -s "$1/k_public.key" ${k}_public.key; then return 0; fi
  done
  return 1
}
mkdir pair
bad=0 bad_after=0 temps=0 priv=0 left=0
for i in $(seq "$runs"); do
  (cd pair && exec $lua -e '
    local z = require "zazurade"
    local envs = {}
    for _, name in ipairs { "../a", "../b" } do
      local env = z.nrv_create_env(1024, 0)
      assert(z.nrv_read_private_key(env, name .. "_private.key") == 0)
      assert(z.nrv_read_public_key(env, name .. "_public.key") == 0)
      envs[#envs + 1] = env
    end
    assert(z.nrv_write_keypair(envs[1], "k_private.key", "k_public.key") == 0)
    io.stdout:write("ready\n") io.stdout:flush()
    for i = 0, math.huge do z.nrv_write_keypair(envs[i % 2 + 1], "k_private.key", "k_public.key") end') > pair.ready &
  pid=$!
  while [ ! -s pair.ready ]; do sleep 0.01; done
  sleep "$(delay 20000)"
  kill -9 $pid 2>/dev/null; wait $pid 2>/dev/null
  rm -f pair.ready
  matched pair || bad=$((bad + 1))
  temps=$((temps + $(temporaries pair))) priv=$((priv + $(private_temporaries pair)))
  next_write pair
  matched pair || bad_after=$((bad_after + 1))
  left=$((left + $(temporaries pair)))
done
report pair $bad $bad_after $temps $priv $left

# --- import: a private key imported under a fresh name ---------------------------------------
half() { { [ -e "$1" ] && [ ! -e "$2" ]; } || { [ ! -e "$1" ] && [ -e "$2" ]; }; }
mkdir import
bad=0 bad_after=0 temps=0 priv=0 left=0
for i in $(seq "$runs"); do
  (cd import && exec $lua -e '
    local pem = require "zazurade.pem"
    io.stdout:write("ready\n") io.stdout:flush()
    pem.import_files_from("../import.pem", "i'"$i"'")') > import.ready &
  pid=$!
  while [ ! -s import.ready ]; do sleep 0.001; done
  sleep "$(delay 3000)"
  kill -9 $pid 2>/dev/null; wait $pid 2>/dev/null
  rm -f import.ready
  half "import/i${i}_private.key" "import/i${i}_public.key" && bad=$((bad + 1))
  temps=$((temps + $(temporaries import))) priv=$((priv + $(private_temporaries import)))
  next_write import
  half "import/i${i}_private.key" "import/i${i}_public.key" && bad_after=$((bad_after + 1))
  left=$((left + $(temporaries import)))
done
report import $bad $bad_after $temps $priv $left

# --- ec: a P-256 key pair generated in an empty directory ------------------------------------
bad=0 bad_after=0 temps=0 priv=0 left=0
for i in $(seq "$runs"); do
  rm -rf ec && mkdir ec
  (cd ec && exec $lua -e '
    local z = require "zazurade"
    io.stdout:write("ready\n") io.stdout:flush()
    z.nrv_gen_keypair_ecp(256, 0)') > ec.ready &
  pid=$!
  while [ ! -s ec.ready ]; do sleep 0.001; done
  sleep "$(delay 3000)"
  kill -9 $pid 2>/dev/null; wait $pid 2>/dev/null
  rm -f ec.ready
  half ec/usr_private.ecs ec/usr_public.ecs && bad=$((bad + 1))
  temps=$((temps + $(temporaries ec)))
  for t in ec/usr_private.ecs.nrv.*.tmp; do [ -f "$t" ] && priv=$((priv + 1)); done
  next_write ec
  half ec/usr_private.ecs ec/usr_public.ecs && bad_after=$((bad_after + 1))
  left=$((left + $(temporaries ec)))
done
report ec $bad $bad_after $temps $priv $left
