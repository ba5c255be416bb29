// RSA key records: new, release, delete.
#include "rsa_key_records.h"

#include <cstdlib>
#include <initializer_list>

#include "norvausr/secure_wipe.h"

RSAPUBKEY *rsa_pubkey_new(void)
{
    return static_cast<RSAPUBKEY *>(std::calloc(1, sizeof(RSAPUBKEY)));
}

RSAPRIVKEY *rsa_privkey_new(void)
{
    return static_cast<RSAPRIVKEY *>(std::calloc(1, sizeof(RSAPRIVKEY)));
}

void rsa_pubkey_release(RSAPUBKEY *key)
{
    if (!key)
        return;
    bytebuf_free(&key->n);
    key->words = 0;
    key->e = 0;
}

void rsa_privkey_release(RSAPRIVKEY *key)
{
    if (!key)
        return;
    for (BYTEBUF *b : {&key->p, &key->q, &key->dp, &key->dq, &key->c})
        bytebuf_free(b);
    key->words = 0;
}

void rsa_pubkey_delete(RSAPUBKEY *key)
{
    rsa_pubkey_release(key);
    nrv_secure_wipe(key, key ? sizeof *key : 0);
    std::free(key);
}

void rsa_privkey_delete(RSAPRIVKEY *key)
{
    rsa_privkey_release(key);
    nrv_secure_wipe(key, key ? sizeof *key : 0);
    std::free(key);
}
