// The block loop of the byte-stream codec.
#ifndef NORVA_RSA_STREAM_H
#define NORVA_RSA_STREAM_H

/* The byte-stream codec behind nrv_exd_bstream (declared in norva.h): input cut into message
 * blocks of M bytes (the last takes the rest), each encrypted to exactly B bytes, the joined
 * blocks written as one base64 text; decryption undoes it block by block. See rsa_block.h for
 * B, M and the direction flag. */

#include <cstddef>

#include "environment.h"

/* The block loop behind both directions of nrv_exd_bstream (whose output size is
 * nrv_exd_bstream_size, in norva.h): len input bytes in chunks of M (mode 0, encrypting) or B
 * (decrypting), each result appended to output, then a zero byte; *output_len counts the bytes
 * appended. output must hold ceil(len / chunk) * (B or M) + 1 bytes. Stops at the first failing
 * chunk, keeping the results before it. Returns 0; NRVERR_INVALID_NULL; NRVERR_INVALID_ENV (no
 * key size); NRVERR_OPERATION_FAILED for len = 0 or a refused block; NRVERR_KEYS_NOT_LOADED;
 * NRVERR_INVALID_KEYLEN or NRV_STATUS_NOMEM from the key check (nothing written). */
int rsa_process_stream(NRVENV *env, const unsigned char *input, int len, unsigned char *output,
                       int *output_len, int mode);

#endif
