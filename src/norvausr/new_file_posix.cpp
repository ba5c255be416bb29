// Creating a file that must not exist yet, on POSIX systems.
#include "norvausr/new_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool nrv_name_taken(const char *path)
{
    struct stat st;
    // lstat: a dangling link or an unreadable file still occupies the name.
    return lstat(path, &st) == 0 || (errno != ENOENT && errno != EACCES);
}

NewFileResult nrv_create_new_file(const char *path, bool private_file, std::FILE **out)
{
    *out = nullptr;
    const mode_t mode = private_file ? 0600 : 0666;
    // O_EXCL makes "never overwrite" hold even when a file appears after the existence checks.
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return errno == EEXIST ? NewFileResult::exists : NewFileResult::failed;
    // The umask can only clear bits of the open mode; fchmod makes a private file exactly 0600.
    if (private_file && fchmod(fd, mode) != 0) {
        close(fd);
        unlink(path);
        return NewFileResult::failed;
    }
    *out = fdopen(fd, "w");
    if (*out == nullptr) {
        close(fd);
        unlink(path);
        return NewFileResult::failed;
    }
    return NewFileResult::created;
}
