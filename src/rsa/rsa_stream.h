#ifndef NORVA_RSA_STREAM_H
#define NORVA_RSA_STREAM_H

/* The byte-stream codec behind nrv_exd_bstream (declared in norva.h): input cut into message
 * blocks of M bytes (the last takes the rest), each encrypted to exactly B bytes, the joined
 * blocks written as one base64 text; decryption undoes it block by block. See rsa_block.h for
 * B, M and the direction flag. */

#include <cstddef>

#include "environment.h"

/* The largest number of bytes nrv_exd_bstream writes into its output for these arguments,
 * terminator included: encrypting L bytes 4 * ceil(ceil(L / M) * B / 3) + 1; decrypting a text
 * that decodes to D bytes ceil(D / B) * M + 1. 0 when the call fails before writing anything
 * (null env or input, no key size or key record, a key size the block format cannot carry). */
std::size_t rsa_stream_output_size(const NRVENV *env, const char *input, int input_len, int mode);

/* The block loop: len input bytes in chunks of M (mode 0, encrypting) or B (decrypting), each
 * result appended to output, then a zero byte; *output_len counts the bytes appended. output
 * must hold ceil(len / chunk) * (B or M) + 1 bytes. Stops at the first failing chunk, keeping
 * the results before it. Returns 0; 4; 15 (no key size); 19 for len = 0 or a refused block; 34;
 * 23 (nothing written); 99999. */
int rsa_process_stream(NRVENV *env, const unsigned char *input, int len, unsigned char *output,
                       int *output_len, int mode);

#endif
