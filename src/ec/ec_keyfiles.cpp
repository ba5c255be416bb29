// The EC key files "usr_public.ecs" and "usr_private.ecs".
#include "ec/ec_keyfiles.h"

#include <cstdio>

#include "norva.h"
#include "norvausr/new_file.h"
#include "norvausr/secure_wipe.h"

namespace {

int write_new(const char *name, bool private_file, const BYTEBUF *buf, int exists_status)
{
    std::FILE *f = nullptr;
    switch (nrv_create_new_file(name, private_file, &f)) {
    case NewFileResult::exists: return exists_status;
    case NewFileResult::failed: return NRVERR_UNABLE_TO_OPEN_FILE;
    case NewFileResult::created: break;
    }
    // Through a buffer of ours, wiped after the close: the C library's own would go back to the
    // heap holding the private key's digits.
    char buffer[BUFSIZ];
    std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
    bytebuf_print_hex(f, buf);
    bool ok = std::ferror(f) == 0;
    ok = std::fclose(f) == 0 && ok;
    nrv_secure_wipe(buffer, sizeof buffer);
    if (!ok) {
        std::remove(name);
        return NRVERR_FILE_IO;
    }
    return NRV_OK;
}

} // namespace

int ec_write_key_files(const BYTEBUF *pub, const BYTEBUF *priv)
{
    if (nrv_name_taken(EC_PUBLIC_KEY_FILE))
        return NRVERR_PUBKEY_FILE_EXISTS;
    if (nrv_name_taken(EC_PRIVATE_KEY_FILE))
        return NRVERR_PRIVKEY_FILE_EXISTS;
    int status = write_new(EC_PUBLIC_KEY_FILE, false, pub, NRVERR_PUBKEY_FILE_EXISTS);
    if (status != NRV_OK || priv == nullptr)
        return status;
    return write_new(EC_PRIVATE_KEY_FILE, true, priv, NRVERR_PRIVKEY_FILE_EXISTS);
}
