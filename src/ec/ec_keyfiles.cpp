#include "ec/ec_keyfiles.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "norva.h"

namespace {

bool exists(const char *name)
{
    struct stat st;
    // lstat: a dangling link or an unreadable file still occupies the name. A working directory
    // that cannot be searched says nothing about the name; creating the file there fails too
    // and is reported as such.
    return lstat(name, &st) == 0 || (errno != ENOENT && errno != EACCES);
}

// O_EXCL makes "never overwrite" hold even when a file appears after the existence checks.
int write_new(const char *name, mode_t mode, bool narrow, const BYTEBUF *buf, int exists_status)
{
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return errno == EEXIST ? exists_status : NRVERR_UNABLE_TO_OPEN_FILE;
    // The umask can only clear bits of the open mode; fchmod makes a private file exactly 0600.
    if (narrow && fchmod(fd, mode) != 0) {
        close(fd);
        unlink(name);
        return NRVERR_UNABLE_TO_OPEN_FILE;
    }
    FILE *f = fdopen(fd, "w");
    if (f == nullptr) {
        close(fd);
        unlink(name);
        return NRVERR_UNABLE_TO_OPEN_FILE;
    }
    bytebuf_print_hex(f, buf);
    bool ok = ferror(f) == 0;
    ok = fclose(f) == 0 && ok;
    if (!ok) {
        unlink(name);
        return NRVERR_FILE_IO;
    }
    return NRV_OK;
}

} // namespace

int ec_write_key_files(const BYTEBUF *pub, const BYTEBUF *priv)
{
    if (exists(EC_PUBLIC_KEY_FILE))
        return NRVERR_PUBKEY_FILE_EXISTS;
    if (exists(EC_PRIVATE_KEY_FILE))
        return NRVERR_PRIVKEY_FILE_EXISTS;
    int status = write_new(EC_PUBLIC_KEY_FILE, 0666, false, pub, NRVERR_PUBKEY_FILE_EXISTS);
    if (status != NRV_OK || priv == nullptr)
        return status;
    return write_new(EC_PRIVATE_KEY_FILE, 0600, true, priv, NRVERR_PRIVKEY_FILE_EXISTS);
}
