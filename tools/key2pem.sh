#!/bin/sh
# Turns zazurade key files into PEM keys that OpenSSL and everything built on it reads.
#
#   key2pem.sh private NAME_private.key > private.pem   (PKCS#8 private key)
#   key2pem.sh public  NAME_public.key  > public.pem    (SubjectPublicKeyInfo)
#
# The private file holds p and q, the public file n, in upper-case hex; e is always 65537. The
# missing values (n, d, d mod (p-1), d mod (q-1), q^-1 mod p) are computed with bc, the ASN.1
# structure is built with `openssl asn1parse -genconf` and converted with `openssl pkey`.
set -eu

usage() { echo "usage: $0 private|public KEYFILE" >&2; exit 2; }
[ $# -eq 2 ] || usage
kind=$1
file=$2
[ -r "$file" ] || { echo "$0: cannot read $file" >&2; exit 1; }

# Hex numbers of the file, one per line, upper case, CR and blanks dropped.
numbers=$(tr -d '\r \t' < "$file" | tr 'abcdef' 'ABCDEF' | grep -v '^$' || true)
first=$(echo "$numbers" | sed -n 1p)
second=$(echo "$numbers" | sed -n 2p)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
umask 077

# bc prints long numbers with line continuations; BC_LINE_LENGTH=0 turns them off.
calc() { BC_LINE_LENGTH=0 bc -q; }

case "$kind" in
private)
  [ -n "$first" ] && [ -n "$second" ] || { echo "$0: $file does not hold two primes" >&2; exit 1; }
  calc > "$tmp/values" <<BC
define inv(a, m) {
  auto r0, r1, s0, s1, q, t
  r0 = m; r1 = a % m; s0 = 0; s1 = 1
  while (r1 != 0) {
    q = r0 / r1
    t = r0 - q * r1; r0 = r1; r1 = t
    t = s0 - q * s1; s0 = s1; s1 = t
  }
  if (s0 < 0) s0 += m
  return s0
}
define gcd(a, b) { auto t; while (b != 0) { t = a % b; a = b; b = t; }; return a; }
scale = 0
ibase = 16
p = $first
q = $second
ibase = A
obase = 16
e = 65537
n = p * q
l = (p - 1) * (q - 1) / gcd(p - 1, q - 1)
d = inv(e, l)
n
d
p
q
d % (p - 1)
d % (q - 1)
inv(q, p)
BC
  set -- $(cat "$tmp/values")
  cat > "$tmp/asn1" <<ASN
asn1=SEQUENCE:rsa
[rsa]
version=INTEGER:0
n=INTEGER:0x$1
e=INTEGER:65537
d=INTEGER:0x$2
p=INTEGER:0x$3
q=INTEGER:0x$4
dp=INTEGER:0x$5
dq=INTEGER:0x$6
qinv=INTEGER:0x$7
ASN
  openssl asn1parse -genconf "$tmp/asn1" -out "$tmp/der" > /dev/null
  openssl pkey -inform DER -in "$tmp/der" -outform PEM
  ;;
public)
  [ -n "$first" ] || { echo "$0: $file does not hold a modulus" >&2; exit 1; }
  cat > "$tmp/asn1" <<ASN
asn1=SEQUENCE:rsa
[rsa]
n=INTEGER:0x$first
e=INTEGER:65537
ASN
  openssl asn1parse -genconf "$tmp/asn1" -out "$tmp/der" > /dev/null
  openssl rsa -RSAPublicKey_in -inform DER -in "$tmp/der" -pubout -outform PEM 2>/dev/null
  ;;
*) usage ;;
esac
