#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for FUZZ_SECONDS each (default 60). Each target starts
# from its corpus kept in fuzz/corpus/<target>/ and the generated seeds, and grows a working
# copy in BUILD_DIR/corpus/<target>/; with FUZZ_MERGE=1 the working copy is then minimised
# back into fuzz/corpus/<target>/ (libFuzzer's -merge=1: the fewest inputs that keep every
# feature). Scratch files go to tmpfs (/dev/shm) where there is one. Prints one summary line
# per target, with the inputs run per second, and fails when any target finds a crash; the
# crashing input is left in fuzz/artifacts/.
#   usage: fuzz/run.sh BUILD_DIR [target...]
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?build dir}" && pwd)"
shift
seconds="${FUZZ_SECONDS:-60}"
kept="$here/corpus"
work="$build/corpus"
art="$here/artifacts"
mkdir -p "$kept" "$work" "$art"
scratch_base="$build/fuzz-tmp"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch_base="/dev/shm/norva-fuzz-$$"; fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(grep -v '^$' "$build/fuzz_targets.txt")
fi

status=0
for t in "${targets[@]}"; do
  corpus="$work/$t"
  mkdir -p "$corpus"
  if [ -d "$kept/$t" ]; then cp -n "$kept/$t"/* "$corpus"/ 2>/dev/null || true; fi
  if [ -d "$build/seeds/$t" ]; then cp -n "$build/seeds/$t"/* "$corpus"/ 2>/dev/null || true; fi
  log="$build/fuzz-$t.log"
  scratch="$scratch_base/$t"
  rm -rf "$scratch" && mkdir -p "$scratch"
  dict=()
  if [ -f "$here/$t.dict" ]; then dict=(-dict="$here/$t.dict"); fi
  export TMPDIR="$scratch" ASAN_OPTIONS="${ASAN_OPTIONS:-allocator_may_return_null=1:detect_leaks=1}" \
    UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
  # Inputs are picked less often the longer they take (a corpus input that generates a key
  # costs a hundred ordinary ones), so the run's time goes to the many fast ones.
  "$build/$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 -max_len=4096 \
    -entropic_scale_per_exec_time=1 -print_final_stats=1 -artifact_prefix="$art/$t-" "${dict[@]}" \
    "$corpus" >"$log" 2>&1
  rc=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || true)
  if [ $rc -eq 0 ]; then
    echo "fuzz $t: ${seconds}s, ${runs:-?} runs (${rate:-?}/s), coverage ${cov:-?}, no crash"
    if [ "${FUZZ_MERGE:-0}" = 1 ]; then
      fresh="$build/corpus-merged/$t"
      rm -rf "$fresh" && mkdir -p "$fresh"
      if "$build/$t" -merge=1 -timeout=25 -rss_limit_mb=4096 -max_len=4096 "${dict[@]}" "$fresh" "$corpus" \
           >"$build/fuzz-$t.merge.log" 2>&1; then
        rm -rf "${kept:?}/$t" && mkdir -p "$kept/$t" && cp "$fresh"/* "$kept/$t"/ 2>/dev/null
        echo "fuzz $t: corpus minimised to $(ls "$kept/$t" | wc -l) inputs in fuzz/corpus/$t"
      else
        echo "fuzz $t: merging the corpus FAILED; see $build/fuzz-$t.merge.log"
        status=1
      fi
    fi
  else
    echo "fuzz $t: FAILED (exit $rc) after ${runs:-?} runs; see $log and $art/"
    tail -n 40 "$log"
    status=1
  fi
  rm -rf "$scratch"
done
rmdir "$scratch_base" 2>/dev/null || true
exit $status
