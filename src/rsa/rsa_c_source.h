// The C-source export of a key pair.
#ifndef NORVA_RSA_C_SOURCE_H
#define NORVA_RSA_C_SOURCE_H

/* The C-source form of a key pair: each key number becomes a character array holding its
 * hexadecimal text and a terminating 0, with an accessor function
 *   PRECALL const char* STDCALL nrv_<prefix>_key_<letter>(int *nLength)
 * that returns the array and stores its size. */

#include <stdio.h>

#include "norvausr/replace_file.h"
#include "rsa/rsa_keys.h"

/* Default file names when no path is given. */
#define RSA_C_PRIVATE_DEFAULT "usr_private_key.c"
#define RSA_C_PUBLIC_DEFAULT "usr_public_key.c"

/* Writes the array block of text under prefix and letter: two empty lines, the accessor head,
 * the array head, rows of 16 values ("%3d " plus a comma, the final 0 without one), the length
 * and return lines and the closing brace. */
void rsa_write_c_array(FILE *f, const char *prefix, char letter, const char *text);

/* Writes the two C files from the hexadecimal texts of p, q and n; neither replaces its target
 * before both are complete. The private file (p and q)
 * starts with the include line of norva.h, then the product-id comment ("NULL" for a null id);
 * the public file (n) has the comment line only. Null paths give the default names in the
 * working directory. Both files are created 0600, as the key files are, and each replaces an
 * existing file only once it is completely written.
 * Returns 0, or NRVERR_UNABLE_TO_OPEN_FILE when a file cannot be created, or NRVERR_FILE_IO
 * when writing a file fails; either way both targets are kept as they were. */
int rsa_write_c_source_files(const char *p_text, const char *q_text, const char *n_text,
                             const char *private_path, const char *public_path,
                             const char *product_id);

/* The two C files written and finished into priv and pub, not yet placed. Statuses as above. */
int rsa_prepare_c_source_files(const char *p_text, const char *q_text, const char *n_text,
                               const char *private_path, const char *public_path,
                               const char *product_id, REPLACEFILE *priv, REPLACEFILE *pub);

/* Writes and finishes both C-source files of the pair into files, unplaced (null paths give the
 * default names, a null product id gives "NULL"). Returns 0, NRVERR_NOT_AVAILABLE for a missing
 * record, NRV_STATUS_NOMEM, NRVERR_MEMORY when the conversion context cannot be made,
 * NRVERR_INVALID_KEY when the records do not convert, or the status of
 * rsa_prepare_c_source_files. */
int rsa_prepare_c_source(const RSAPRIVKEY *priv, const RSAPUBKEY *pub, const char *private_path,
                         const char *public_path, const char *product_id, RsaPairFiles *files);

/* rsa_prepare_c_source, then both files placed: its statuses, or NRVERR_FILE_IO from placing. */
int rsa_export_c_source(const RSAPRIVKEY *priv, const RSAPUBKEY *pub, const char *private_path,
                        const char *public_path, const char *product_id);

#endif
