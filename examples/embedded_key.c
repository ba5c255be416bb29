/* A program with its public key built in: the C source that `zazurade keygen NAME` writes as
 * NAME/NAME_public_key.c, compiled beside this file. That source uses PRECALL and STDCALL without
 * including anything, so it is compiled with norva.h forced in first:
 *
 *   cc -include norva.h $(pkg-config --cflags norva) -c acme/acme_public_key.c
 *   cc embedded_key.c acme_public_key.o $(pkg-config --cflags --libs norva) -o embedded_key
 *
 * It encrypts its argument with that key and prints the base64 text.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <norva.h>

/* Defined by NAME_public_key.c: the modulus as zero-terminated upper-case hex text. */
PRECALL const char *STDCALL nrv_usr_public_key_n(int *nLength);

int main(int argc, char **argv)
{
    const char *message = argc > 1 ? argv[1] : "hello from C";
    int n_len = 0, status = 0;
    const char *n = nrv_usr_public_key_n(&n_len);
    /* the key size is the modulus's: 4 bits a hex digit */
    NRVENV *env = nrv_create_env(4 * (int)strlen(n), 0, &status);
    if (status == NRV_OK)
        status = nrv_load_public_key(env, n);
    if (status == NRV_OK)
        status = nrv_set_rsa_dir(env, 1);
    char *text = NULL;
    int text_len = 0;
    if (status == NRV_OK) {
        size_t size = nrv_exd_bstream_size(env, message, (int)strlen(message), NRVPAR_ENCRYPT);
        text = malloc(size);
        status = text ? nrv_exd_bstream(env, message, (int)strlen(message), text, &text_len, NRVPAR_ENCRYPT)
                      : NRV_STATUS_NOMEM;
    }
    if (status == NRV_OK)
        printf("%s\n", text);
    else
        fprintf(stderr, "embedded_key: %s (%d)\n", nrv_errmsg(NULL, status), status);
    free(text);
    nrv_delete_env(env);
    return status == NRV_OK ? 0 : 1;
}
