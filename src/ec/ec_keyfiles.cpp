// The EC key files "usr_public.ecs" and "usr_private.ecs".
#include "ec/ec_keyfiles.h"

#include <cstdio>

#include "norva.h"
#include "norvausr/new_file.h"
#include "norvausr/replace_file.h"
#include "norvausr/text_mode.h"

namespace {

// Writes buf's hex line into a finished temporary for name, which must not exist yet.
int prepare(const char *name, bool private_file, const BYTEBUF *buf, REPLACEFILE *w)
{
    if (!replace_open_new(w, name, private_file ? ReplaceMode::owner_only : ReplaceMode::plain))
        return NRVERR_UNABLE_TO_OPEN_FILE;
    nrv_text_mode(w->f);
    bytebuf_print_hex(w->f, buf);
    if (std::ferror(w->f)) {
        replace_abort(w);
        return NRVERR_FILE_IO;
    }
    return replace_finish(w) ? NRV_OK : NRVERR_FILE_IO;
}

int placed_status(PlaceResult r, int exists_status)
{
    if (r == PlaceResult::placed)
        return NRV_OK;
    return r == PlaceResult::exists ? exists_status : NRVERR_UNABLE_TO_OPEN_FILE;
}

} // namespace

int ec_write_key_files(const BYTEBUF *pub, const BYTEBUF *priv)
{
    if (nrv_name_taken(EC_PUBLIC_KEY_FILE))
        return NRVERR_PUBKEY_FILE_EXISTS;
    if (nrv_name_taken(EC_PRIVATE_KEY_FILE))
        return NRVERR_PRIVKEY_FILE_EXISTS;
    // Both files are complete before either takes its name, and they take them one right after
    // the other (the private first): a killed writer leaves both, neither, or at worst the private
    // key alone, never a public key whose private key is lost.
    REPLACEFILE pub_file, priv_file;
    int status = prepare(EC_PUBLIC_KEY_FILE, false, pub, &pub_file);
    if (status != NRV_OK)
        return status;
    if (priv == nullptr)
        return placed_status(replace_place(&pub_file, true), NRVERR_PUBKEY_FILE_EXISTS);
    status = prepare(EC_PRIVATE_KEY_FILE, true, priv, &priv_file);
    if (status != NRV_OK)
        return status;
    const PairPlaced placed = replace_place_new_pair(&priv_file, &pub_file);
    status = placed_status(placed.second, NRVERR_PUBKEY_FILE_EXISTS);
    return placed.first != PlaceResult::placed ? placed_status(placed.first, NRVERR_PRIVKEY_FILE_EXISTS) : status;
}
