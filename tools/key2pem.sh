#!/bin/sh
# Kept for scripts that call it: `zazurade export` writes PEM keys now, without OpenSSL or bc.
#
#   key2pem.sh private NAME_private.key > private.pem   (PKCS#8 private key)
#   key2pem.sh public  NAME_public.key  > public.pem    (SubjectPublicKeyInfo)
#
# The tool is $ZAZURADE when set, else the checkout's bin/zazurade beside this script (run by
# $LUA, lua5.1 by default), else zazurade from PATH.
set -eu

usage() { echo "usage: $0 private|public KEYFILE" >&2; exit 2; }
[ $# -eq 2 ] || usage
case "$1" in
private) label="PRIVATE KEY" ;;
public) label="PUBLIC KEY" ;;
*) usage ;;
esac

here=$(cd "$(dirname "$0")" && pwd)
if [ -n "${ZAZURADE:-}" ]; then
  tool=$ZAZURADE
elif [ -f "$here/../bin/zazurade" ]; then
  tool="${LUA:-lua5.1} $here/../bin/zazurade"
else
  tool=zazurade
fi

pem=$($tool export --pkcs8 -- "$2")
# export tells the kind of key by the file's content; the caller named one.
case "$pem" in
"-----BEGIN $label-----"*) printf '%s\n' "$pem" ;;
*) echo "$0: $2 does not hold a $1 key" >&2; exit 1 ;;
esac
