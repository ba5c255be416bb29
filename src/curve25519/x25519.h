// X25519 (RFC 7748): Diffie-Hellman on Curve25519's u-coordinates.
#ifndef CURVE25519_X25519_H
#define CURVE25519_X25519_H

/* Both run in time independent of the scalar and of u. The scalar is clamped here (the caller
 * passes the 32 random or stored bytes as they are); bit 255 of u is ignored and a u at or above
 * p is taken modulo p, as the RFC asks. out may not overlap the inputs. */

#define X25519_BYTES 32

/* out = X25519(scalar, u). Returns 1, or 0 when the result is all zero (u of small order):
 * age and every protocol that must contribute both keys refuse it. out holds the result either
 * way. */
int x25519(unsigned char out[X25519_BYTES], const unsigned char scalar[X25519_BYTES],
           const unsigned char u[X25519_BYTES]);

/* out = X25519(scalar, 9): the public key of a private scalar. Returns 1 (a clamped scalar
 * never gives zero with the base point). */
int x25519_base(unsigned char out[X25519_BYTES], const unsigned char scalar[X25519_BYTES]);

#endif
