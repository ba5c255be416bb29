#!/usr/bin/env bash
# Installs the Debian packages named in $DEB_PACKAGES that are missing. With --cross it first
# adds the i386 architecture (wine32, the -m32 libraries) and a deb-src entry for each mirror
# apt already uses (to build Lua, GMP and OpenSSL for Windows from Debian's own sources).
# Without root it only says what to run.
set -euo pipefail
cross=0
[ "${1:-}" = --cross ] && cross=1
need_update=0
if [ $cross = 1 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    [ "$(id -u)" = 0 ] || { echo "run as root: dpkg --add-architecture i386"; exit 1; }
    dpkg --add-architecture i386
    need_update=1
  fi
  src=/etc/apt/sources.list.d/zazurade-deb-src.sources
  have_src=$(grep -rls '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null || true)
  if [ -z "$have_src" ]; then
    [ "$(id -u)" = 0 ] || { echo "run as root: add a deb-src entry for your Debian mirror"; exit 1; }
    : >"$src.new"
    # deb822 files: the same stanzas as sources; one-line files: deb lines as deb-src lines.
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      awk 'BEGIN{RS=""; ORS="\n\n"} /(^|\n)Types:[^\n]*deb/ && /(^|\n)URIs:[^\n]*debian/ {
             sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >>"$src.new"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] || continue
      sed -n 's/^deb \(.*debian.*\)$/deb-src \1/p' "$f" >>"${src%.sources}.list"
    done
    if [ -s "$src.new" ]; then mv "$src.new" "$src"; else rm -f "$src.new"; fi
    need_update=1
  fi
fi
missing=""
for p in $DEB_PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -z "$missing" ] && [ $need_update = 0 ]; then exit 0; fi
if [ "$(id -u)" != 0 ]; then
  echo "missing packages:$missing"
  echo "run: sudo apt-get update && sudo apt-get install -y$missing"
  exit 1
fi
echo "installing:$missing"
# Another apt or dpkg may hold the package lock for a while (an unattended upgrade, another
# install): wait for it, saying so, rather than stop with apt's raw lock error.
lock_held() {
  command -v fuser > /dev/null 2>&1 &&
    fuser /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock > /dev/null 2>&1
}
waited=0
while lock_held; do
  [ $waited = 0 ] && echo "another package manager holds the package lock; waiting for it (up to 10 minutes)"
  waited=$((waited + 5))
  if [ $waited -ge 600 ]; then
    echo "the package lock is still held after 10 minutes: run this again once the other install is done" >&2
    exit 1
  fi
  sleep 5
done
for attempt in 1 2 3 4 5 6; do
  if apt-get -o DPkg::Lock::Timeout=120 update &&
     { [ -z "$missing" ] || DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 install -y $missing; }; then
    exit 0
  fi
  echo "apt-get failed (attempt $attempt of 6; the package lock may be held): retrying in 15 s" >&2
  sleep 15
done
echo "could not install:$missing (is another package manager still running?)" >&2
exit 1
