#include "ec/ec_keyfiles.h"

#include <cerrno>
#include <sys/stat.h>

#include "norva.h"
#include "norvausr/replace_file.h"

namespace {

bool exists(const char *name)
{
    struct stat st;
    // lstat: a dangling link or an unreadable file still occupies the name. A working directory
    // that cannot be searched says nothing about the name; creating the file there fails too
    // and is reported as such.
    return lstat(name, &st) == 0 || (errno != ENOENT && errno != EACCES);
}

// One hex line into a temporary for name, finished but not placed.
int prepare(const char *name, ReplaceMode mode, const BYTEBUF *buf, REPLACEFILE *w)
{
    if (!replace_open_new(w, name, mode))
        return NRVERR_UNABLE_TO_OPEN_FILE;
    bytebuf_print_hex(w->f, buf);
    return replace_finish(w) ? NRV_OK : NRVERR_FILE_IO;
}

} // namespace

int ec_write_key_files(const BYTEBUF *pub, const BYTEBUF *priv)
{
    if (exists(EC_PUBLIC_KEY_FILE))
        return NRVERR_PUBKEY_FILE_EXISTS;
    if (exists(EC_PRIVATE_KEY_FILE))
        return NRVERR_PRIVKEY_FILE_EXISTS;
    REPLACEFILE pub_file, priv_file;
    int status = prepare(EC_PUBLIC_KEY_FILE, ReplaceMode::plain, pub, &pub_file);
    if (status == NRV_OK && priv != nullptr)
        status = prepare(EC_PRIVATE_KEY_FILE, ReplaceMode::secret, priv, &priv_file);
    if (status != NRV_OK)
        return status;
    // Names that must still be free: "never overwritten" holds even when a file appears after
    // the existence checks.
    const PlaceResult placed_pub = replace_place(&pub_file, true);
    if (placed_pub != PlaceResult::placed)
        return placed_pub == PlaceResult::exists ? NRVERR_PUBKEY_FILE_EXISTS : NRVERR_FILE_IO;
    if (priv == nullptr)
        return NRV_OK;
    const PlaceResult placed_priv = replace_place(&priv_file, true);
    if (placed_priv != PlaceResult::placed) {
        std::remove(EC_PUBLIC_KEY_FILE); // ours, placed a moment ago: no half pair stays
        return placed_priv == PlaceResult::exists ? NRVERR_PRIVKEY_FILE_EXISTS : NRVERR_FILE_IO;
    }
    return NRV_OK;
}
