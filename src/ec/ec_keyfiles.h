// The EC key files.
#ifndef NORVA_EC_KEYFILES_H
#define NORVA_EC_KEYFILES_H

#include "bytebuf.h"


/* Names of the EC key files, relative to the working directory. */
#define EC_PUBLIC_KEY_FILE "usr_public.ecs"
#define EC_PRIVATE_KEY_FILE "usr_private.ecs"

/* Writes pub to "usr_public.ecs" and priv to "usr_private.ecs", one line of lower-case hex
 * each. Never replaces anything: when a file of either name already exists (of any kind, even
 * unreadable) nothing is written and the status is NRVERR_PUBKEY_FILE_EXISTS (checked first)
 * or NRVERR_PRIVKEY_FILE_EXISTS. The private file is created with mode 0600.
 * Both files are written completely before either takes its name, which must still be free.
 * Returns NRV_OK, one of the two codes above, NRVERR_UNABLE_TO_OPEN_FILE when a file cannot
 * be created, or NRVERR_FILE_IO when a write fails; on any failure neither file is left. A null
 * priv writes the public file only (after the same two checks). */
int ec_write_key_files(const BYTEBUF *pub, const BYTEBUF *priv);


#endif
