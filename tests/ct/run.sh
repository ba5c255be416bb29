#!/usr/bin/env bash
# Runs every timing-check program of BUILD_DIR/ct under valgrind memcheck. The programs mark
# their secrets undefined, so a branch or a memory address that depends on a secret is reported
# as a use of an uninitialised value; any report fails the run. A program given --control must
# leak on purpose (so memcheck is seen to catch it); a new program only needs that and a main.
#   usage: tests/ct/run.sh BUILD_DIR
set -euo pipefail
build="$(cd "${1:?build dir}" && pwd)"
status=0
# The harness must see a leak where there is one: each program's --control branches on a secret,
# and memcheck must say so (a valgrind that cannot start fails too, but reports nothing).
for prog in "$build"/ct/*_ct; do
  log="$build/ct/$(basename "$prog").control.log"
  valgrind --quiet --error-exitcode=1 --log-file="$log" "$prog" --control >/dev/null || true
  if ! grep -q "depends on uninitialised value" "$log"; then
    echo "test-ct $(basename "$prog"): the control leak went unreported"
    cat "$log"
    exit 1
  fi
done
for prog in "$build"/ct/*_ct; do
  name="$(basename "$prog")"
  log="$build/ct/$name.log"
  if valgrind --quiet --error-exitcode=1 --track-origins=yes --log-file="$log" "$prog"; then
    echo "test-ct $name: no secret-dependent branch or address"
  else
    echo "test-ct $name: FAILED"
    cat "$log"
    status=1
  fi
done
# A program with a --verdict run keeps its verdicts secret there: memcheck must report exactly
# one branch on them, in the routine the program names (asked --verdict-file, it prints
# "verdict-file ROUTINE"), so that the verdict is seen to be the only thing the path branches on.
for prog in "$build"/ct/*_ct; do
  name="$(basename "$prog")"
  where="$("$prog" --verdict-file 2>/dev/null | sed -n 's/^verdict-file //p' || true)"
  [ -n "$where" ] || continue
  log="$build/ct/$name.verdict.log"
  valgrind --quiet --track-origins=yes --log-file="$log" "$prog" --verdict >/dev/null || { echo "test-ct $name --verdict: FAILED to run"; status=1; continue; }
  reports="$(grep -c 'depends on uninitialised value' "$log" || true)"
  if [ "$reports" = 1 ] && grep -A1 'depends on uninitialised value' "$log" | grep -q ": $where("; then
    echo "test-ct $name --verdict: exactly one branch on the verdict, in $where"
  else
    echo "test-ct $name --verdict: FAILED ($reports reports, expected one in $where)"
    cat "$log"
    status=1
  fi
done
exit $status
