// The P-256 domain record and the seed material of the EC key pair command.
#ifndef NORVA_EC_KEYPAIR_H
#define NORVA_EC_KEYPAIR_H

#include "ec/ec_domain.h"
#include "bytebuf.h"


/* Bytes of the seed material a key pair is derived from. */
#define EC_SEED_MATERIAL_BYTES 100

/* A new record loaded with NIST P-256 and validated. bits must be 256, else *status is
 * NRVERR_SHORT_KEY and no record is made (*size 0). Record allocation failure: NRV_STATUS_NOMEM.
 * *size receives the load result (32, or the negative load status). *status: NRV_OK, or
 * NRVERR_MEMORY / NRVERR_INVALID_DOMAIN when loading or validation failed. Whenever a record is
 * returned the caller releases it (ec_domain_release, then free) whatever the status. */
ECDOMAIN *ec_p256_domain_create(int bits, int *size, int *status);

/* Fills material (capacity >= EC_SEED_MATERIAL_BYTES) with the 100 bytes a key pair is derived
 * from. seed > 0: the seed little-endian in bytes 0..3, then a fixed filler, so a seed always
 * gives the same key pair and different seeds different ones. seed <= 0: 100 bytes from the
 * operating system's entropy source. Returns 1, or 0 (material empty) when the entropy source
 * fails or the buffer is too small. */
int ec_seed_material(int seed, BYTEBUF *material);


#endif
