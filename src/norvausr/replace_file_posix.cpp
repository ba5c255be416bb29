#include "norvausr/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

char *copy_text(const char *s)
{
    const std::size_t n = std::strlen(s) + 1;
    auto *p = static_cast<char *>(std::malloc(n));
    if (p)
        std::memcpy(p, s, n);
    return p;
}

// Whether the last component of w->path (after its first dir_len characters) is short enough
// for its directory and the whole path short enough to open. Uses w->temp_path as scratch.
bool name_fits(REPLACEFILE *w, int dir_len)
{
    const std::size_t total = std::strlen(w->path);
    if (total >= PATH_MAX)
        return false;
    if (dir_len > 0)
        std::snprintf(w->temp_path, total + 1, "%.*s", dir_len, w->path);
    else
        std::snprintf(w->temp_path, total + 1, ".");
    const long name_max = pathconf(w->temp_path, _PC_NAME_MAX);
    return name_max > 0 && total - static_cast<std::size_t>(dir_len) <= static_cast<std::size_t>(name_max);
}

void release(REPLACEFILE *w)
{
    std::free(w->temp_path);
    std::free(w->path);
    w->temp_path = nullptr;
    w->path = nullptr;
}

} // namespace

REPLACEFILE::~REPLACEFILE() { replace_abort(this); }

namespace {

bool open_beside(REPLACEFILE *w, const char *path, bool private_file)
{
    replace_abort(w);
    if (path == nullptr || *path == '\0')
        return false;
    struct stat st;
    const bool exists = stat(path, &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        return false;
    // A file we may not write stays as it is, as it would for opening it to write: the rename
    // below would otherwise replace a write-protected file (a read-only key, say).
    if (exists && faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0)
        return false;
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or pipe is written in place: there is nothing to lose and nothing to rename.
        w->f = std::fopen(path, "wb");
        return w->f != nullptr;
    }

    // A symbolic link keeps pointing where it did: the file it names is the one replaced.
    w->path = exists ? realpath(path, nullptr) : nullptr;
    if (w->path == nullptr)
        w->path = copy_text(path);
    const std::size_t room = w->path ? std::strlen(w->path) + 40 : 0;
    w->temp_path = room ? static_cast<char *>(std::malloc(room)) : nullptr;
    if (w->temp_path == nullptr) {
        release(w);
        return false;
    }

    // A name of our own beside the target: O_EXCL never opens someone else's file. Threads that
    // each write with their own environment share the counter, hence atomic.
    static std::atomic<unsigned> counter{0};
    const char *slash = std::strrchr(w->path, '/');
    const int dir_len = slash ? static_cast<int>(slash - w->path + 1) : 0;
    bool short_name = false;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        const long pid = static_cast<long>(getpid());
        const unsigned serial = counter.fetch_add(1, std::memory_order_relaxed);
        if (short_name)
            std::snprintf(w->temp_path, room, "%.*s.nrv.%ld.%u.tmp", dir_len, w->path, pid, serial);
        else
            std::snprintf(w->temp_path, room, "%s.%ld.%u.tmp", w->path, pid, serial);
        fd = open(w->temp_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, private_file ? 0600 : 0666);
        // The target's name may be valid and yet too long to take our suffix: then use a short
        // name in the same directory, as long as the target's own name can exist there.
        if (fd < 0 && errno == ENAMETOOLONG && !short_name) {
            if (!name_fits(w, dir_len))
                break;
            short_name = true;
            continue;
        }
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        release(w);
        return false;
    }
    // A private file is never readable by others, not even for a moment: created 0600 and set
    // to exactly 0600 whatever the umask, before anything is written.
    if (private_file) {
        if (fchmod(fd, 0600) != 0) {
            close(fd);
            unlink(w->temp_path);
            release(w);
            return false;
        }
    } else if (exists) {
        (void)fchmod(fd, st.st_mode & 07777);
    }
    w->f = fdopen(fd, "wb");
    if (w->f == nullptr) {
        close(fd);
        unlink(w->temp_path);
        release(w);
        return false;
    }
    return true;
}

} // namespace

bool replace_open(REPLACEFILE *w, const char *path) { return open_beside(w, path, false); }

bool replace_open_private(REPLACEFILE *w, const char *path) { return open_beside(w, path, true); }

bool replace_commit(REPLACEFILE *w)
{
    if (w->f == nullptr)
        return false;
    const bool in_place = w->temp_path == nullptr;
    bool ok = std::fflush(w->f) == 0 && !std::ferror(w->f) &&
              (in_place || fsync(fileno(w->f)) == 0);
    ok = std::fclose(w->f) == 0 && ok;
    w->f = nullptr;
    if (!in_place) {
        ok = ok && std::rename(w->temp_path, w->path) == 0;
        if (!ok)
            unlink(w->temp_path);
    }
    release(w);
    return ok;
}

void replace_abort(REPLACEFILE *w)
{
    if (w->f) {
        std::fclose(w->f);
        w->f = nullptr;
        if (w->temp_path)
            unlink(w->temp_path);
    }
    release(w);
}
