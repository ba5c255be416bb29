#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for FUZZ_SECONDS each (default 60), on a corpus that
# starts from the generated seeds and grows in fuzz/corpus/<target>/ (not committed). Prints
# one summary line per target and fails when any target finds a crash; the crashing input is
# left in fuzz/artifacts/.
#   usage: fuzz/run.sh BUILD_DIR [target...]
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?build dir}"
shift
seconds="${FUZZ_SECONDS:-60}"
jobs_dir="$here/corpus"
art="$here/artifacts"
mkdir -p "$jobs_dir" "$art"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(grep -v '^$' "$build/fuzz_targets.txt")
fi

status=0
for t in "${targets[@]}"; do
  corpus="$jobs_dir/$t"
  mkdir -p "$corpus"
  if [ -d "$build/seeds/$t" ]; then cp -n "$build/seeds/$t"/* "$corpus"/ 2>/dev/null || true; fi
  log="$build/fuzz-$t.log"
  scratch="$build/fuzz-tmp/$t"
  rm -rf "$scratch" && mkdir -p "$scratch"
  dict=()
  if [ -f "$here/$t.dict" ]; then dict=(-dict="$here/$t.dict"); fi
  TMPDIR="$scratch" ASAN_OPTIONS="${ASAN_OPTIONS:-allocator_may_return_null=1:detect_leaks=1}" \
  UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
    "$build/$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 -max_len=4096 \
      -print_final_stats=1 -artifact_prefix="$art/$t-" "${dict[@]}" "$corpus" >"$log" 2>&1
  rc=$?
  rm -rf "$scratch"
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || true)
  if [ $rc -eq 0 ]; then
    echo "fuzz $t: ${seconds}s, ${runs:-?} runs, coverage ${cov:-?}, no crash"
  else
    echo "fuzz $t: FAILED (exit $rc) after ${runs:-?} runs; see $log and $art/"
    tail -n 40 "$log"
    status=1
  fi
done
exit $status
