// The file-replacing rule of replace_file.h on POSIX systems.
#include "norvausr/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "norvausr/secure_wipe.h"

namespace {

constexpr int kMaxLinkHops = 40;
constexpr std::size_t kBufferSize = BUFSIZ;

char *copy_text(const std::string &s)
{
    auto *p = static_cast<char *>(std::malloc(s.size() + 1));
    if (p)
        std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

std::string dir_of(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool same_file(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether dir is this process's own descriptor directory (/proc/self/fd, which /dev/fd names).
bool is_own_fd_dir(const std::string &dir)
{
    struct stat d, own;
    if (stat(dir.c_str(), &d) != 0)
        return false;
    for (const char *p : {"/proc/self/fd", "/proc/thread-self/fd"})
        if (stat(p, &own) == 0 && same_file(d, own))
            return true;
    return false;
}

int descriptor_number(const std::string &name)
{
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::atoi(name.c_str());
}

// What a path names once its symbolic links are followed one by one.
struct Target {
    enum Kind { missing, existing, descriptor, unknown } kind = unknown;
    std::string path; // missing, existing: the final name
    struct stat st {}; // existing: what lstat saw there
    int fd = -1;       // descriptor: the number of our open descriptor
};

Target resolve(const char *path)
{
    Target t;
    std::string cur = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        if (lstat(cur.c_str(), &t.st) != 0) {
            // A link that leads nowhere creates its target; any other failure is left to the
            // ordinary open, which meets it too.
            t.kind = errno == ENOENT ? Target::missing : Target::unknown;
            t.path = cur;
            return t;
        }
        if (!S_ISLNK(t.st.st_mode)) {
            t.kind = Target::existing;
            t.path = cur;
            return t;
        }
        if (is_own_fd_dir(dir_of(cur)) && (t.fd = descriptor_number(base_of(cur))) >= 0) {
            t.kind = Target::descriptor;
            return t;
        }
        char link[PATH_MAX];
        const ssize_t n = readlink(cur.c_str(), link, sizeof link - 1);
        if (n < 0)
            return t;
        link[n] = '\0';
        cur = link[0] == '/' ? std::string(link) : dir_of(cur) + "/" + link;
    }
    return t; // a loop of links: the ordinary open reports it
}

// A character device that discards what it is given: nothing written there reaches anyone.
bool is_sink(const struct stat &st)
{
    if (!S_ISCHR(st.st_mode))
        return false;
    struct stat sink;
    for (const char *p : {"/dev/null", "/dev/zero", "/dev/full"})
        if (stat(p, &sink) == 0 && S_ISCHR(sink.st_mode) && sink.st_rdev == st.st_rdev)
            return true;
    return false;
}

bool may_hold_secret(const struct stat &st) { return S_ISREG(st.st_mode) || is_sink(st); }

bool writable_dir(const std::string &path)
{
    return faccessat(AT_FDCWD, dir_of(path).c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

void release(REPLACEFILE *w)
{
    std::free(w->temp_path);
    std::free(w->path);
    if (w->buffer)
        nrv_secure_wipe(w->buffer, kBufferSize);
    std::free(w->buffer);
    w->temp_path = nullptr;
    w->path = nullptr;
    w->buffer = nullptr;
    w->finished = false;
}

// Wraps fd in the stream, with a buffer of ours. False (fd closed) on failure.
bool attach_stream(REPLACEFILE *w, int fd)
{
    w->buffer = static_cast<char *>(std::calloc(1, kBufferSize));
    w->f = w->buffer ? fdopen(fd, "wb") : nullptr;
    if (w->f == nullptr) {
        close(fd);
        return false;
    }
    std::setvbuf(w->f, w->buffer, _IOFBF, kBufferSize);
    return true;
}

// A private file written in place is readable by its owner only: a regular file of ours that
// others may read becomes 0600 before anything is written; one of another owner is refused.
bool owner_only_in_place(int fd, const struct stat &st, ReplaceMode mode)
{
    if (mode == ReplaceMode::plain || !S_ISREG(st.st_mode) || (st.st_mode & 077) == 0)
        return true;
    return st.st_uid == geteuid() && fchmod(fd, 0600) == 0;
}

// Our own descriptor, shared with whoever else writes to it (a script's standard output): what
// is buffered for it is written first, and the file is neither truncated nor reopened.
bool open_descriptor(REPLACEFILE *w, int fd_number, ReplaceMode mode)
{
    if (fd_number == fileno(stdout))
        std::fflush(stdout);
    else if (fd_number == fileno(stderr))
        std::fflush(stderr);
    const int fd = fcntl(fd_number, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || (mode == ReplaceMode::secret && !may_hold_secret(st)) ||
        !owner_only_in_place(fd, st, mode)) {
        close(fd);
        return false;
    }
    return attach_stream(w, fd);
}

// An ordinary open, as fopen would do it, except that it never blocks (a pipe without reader is
// refused) and truncates only once the target has been checked.
bool open_in_place(REPLACEFILE *w, const char *path, ReplaceMode mode)
{
    const mode_t create_mode = mode == ReplaceMode::plain ? 0666 : 0600;
    const int fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, create_mode);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    if (ok && mode == ReplaceMode::secret)
        ok = may_hold_secret(st);
    ok = ok && owner_only_in_place(fd, st, mode);
    if (ok && S_ISREG(st.st_mode))
        ok = ftruncate(fd, 0) == 0;
    // Blocking from here on: a pipe's reader takes the bytes at its own pace.
    const int flags = ok ? fcntl(fd, F_GETFL) : -1;
    ok = ok && flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
    if (!ok) {
        close(fd);
        return false;
    }
    return attach_stream(w, fd);
}

// Whether no live process can still be writing a temporary named for pid.
bool owner_gone(long pid) { return pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// The pid in a temporary name "<prefix><pid>.<serial>.tmp" of ours, or -1. The "nrv" in the
// prefix keeps a user's own "name.1.2.tmp" from ever looking like one.
long temporary_pid(const char *name, const std::string &prefix)
{
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0)
        return -1;
    const char *p = name + prefix.size();
    char *end = nullptr;
    const long pid = std::strtol(p, &end, 10);
    if (end == p || *end != '.')
        return -1;
    p = end + 1;
    std::strtoul(p, &end, 10);
    if (end == p || std::strcmp(end, ".tmp") != 0)
        return -1;
    return pid;
}

// Removes temporaries of ours for target that a killed writer left behind.
void remove_stale_temporaries(const std::string &target)
{
    const std::string dir = dir_of(target);
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return;
    const std::string own = base_of(target) + ".nrv.", short_form = ".nrv.";
    while (const dirent *e = readdir(d)) {
        long pid = temporary_pid(e->d_name, own);
        if (pid < 0)
            pid = temporary_pid(e->d_name, short_form);
        if (pid < 0 || !owner_gone(pid))
            continue;
        const std::string stale = dir + "/" + e->d_name;
        struct stat st;
        if (lstat(stale.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid())
            unlink(stale.c_str());
    }
    closedir(d);
}

// Whether the last component of path is short enough for its directory to hold.
bool name_fits(const std::string &path)
{
    const long name_max = pathconf(dir_of(path).c_str(), _PC_NAME_MAX);
    return path.size() < PATH_MAX && name_max > 0 && base_of(path).size() <= static_cast<std::size_t>(name_max);
}

// Creates the temporary beside target. -1 when none can be created.
int create_temporary(REPLACEFILE *w, const std::string &target, mode_t create_mode)
{
    // Threads that each write with their own environment share the counter, hence atomic.
    static std::atomic<unsigned> counter{0};
    const std::string dir_part = target.rfind('/') == std::string::npos ? "" : dir_of(target) + "/";
    bool short_name = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string pid_serial = std::to_string(static_cast<long>(getpid())) + "." +
                                       std::to_string(counter.fetch_add(1, std::memory_order_relaxed)) + ".tmp";
        const std::string temp = short_name ? dir_part + ".nrv." + pid_serial : target + ".nrv." + pid_serial;
        // O_EXCL: a name of our own that never opens someone else's file.
        const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
        if (fd >= 0) {
            w->temp_path = copy_text(temp);
            w->path = copy_text(target);
            if (w->temp_path && w->path)
                return fd;
            close(fd);
            unlink(temp.c_str());
            return -1;
        }
        // The target's name may be valid and yet too long to take our suffix: then use a short
        // name in the same directory, as long as the target's own name can exist there.
        if (errno == ENAMETOOLONG && !short_name) {
            if (!name_fits(target))
                return -1;
            short_name = true;
            continue;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

void drop_temporary(REPLACEFILE *w, int fd)
{
    close(fd);
    unlink(w->temp_path);
    release(w);
}

// Replaces or creates target through a temporary. *keep_in_place is set when the replaced
// file's group cannot be kept: it is then to be written in place.
bool open_beside(REPLACEFILE *w, const Target &t, ReplaceMode mode, bool *keep_in_place)
{
    const bool exists = t.kind == Target::existing;
    remove_stale_temporaries(t.path);
    const int fd = create_temporary(w, t.path, mode == ReplaceMode::plain ? 0666 : 0600);
    if (fd < 0) {
        release(w);
        return false;
    }
    struct stat mine;
    bool ok = fstat(fd, &mine) == 0;
    if (ok && exists && mine.st_gid != t.st.st_gid && fchown(fd, static_cast<uid_t>(-1), t.st.st_gid) != 0) {
        *keep_in_place = true;
        ok = false;
    }
    // A private file is never readable by others, not even for a moment: exactly 0600 whatever
    // the umask, before anything is written. After fchown, which may clear set-id bits.
    if (ok && mode != ReplaceMode::plain)
        ok = fchmod(fd, 0600) == 0;
    else if (ok && exists)
        ok = fchmod(fd, t.st.st_mode & 07777) == 0;
    if (!ok) {
        drop_temporary(w, fd);
        return false;
    }
    if (!attach_stream(w, fd)) {
        unlink(w->temp_path);
        release(w);
        return false;
    }
    return true;
}

} // namespace

REPLACEFILE::~REPLACEFILE() { replace_abort(this); }

bool replace_open_mode(REPLACEFILE *w, const char *path, ReplaceMode mode)
{
    replace_abort(w);
    if (path == nullptr || *path == '\0')
        return false;
    const Target t = resolve(path);
    switch (t.kind) {
    case Target::descriptor:
        return open_descriptor(w, t.fd, mode);
    case Target::missing:
        break;
    case Target::existing:
        if (S_ISDIR(t.st.st_mode))
            return false;
        // A file we may not write stays as it is, as it would for opening it to write.
        if (faccessat(AT_FDCWD, t.path.c_str(), W_OK, AT_EACCESS) != 0)
            return false;
        if (!S_ISREG(t.st.st_mode) || t.st.st_nlink != 1 || t.st.st_uid != geteuid() || !writable_dir(t.path))
            return open_in_place(w, path, mode);
        break;
    case Target::unknown:
        return open_in_place(w, path, mode);
    }
    bool keep_in_place = false;
    if (open_beside(w, t, mode, &keep_in_place))
        return true;
    return keep_in_place && open_in_place(w, path, mode);
}

bool replace_open_new(REPLACEFILE *w, const char *path, ReplaceMode mode)
{
    replace_abort(w);
    if (path == nullptr || *path == '\0')
        return false;
    Target t;
    t.kind = Target::missing;
    t.path = path;
    bool unused = false;
    return open_beside(w, t, mode, &unused);
}

bool replace_finish(REPLACEFILE *w)
{
    if (w->f == nullptr)
        return w->finished;
    const bool in_place = w->temp_path == nullptr;
    bool ok = std::fflush(w->f) == 0 && !std::ferror(w->f) && (in_place || fsync(fileno(w->f)) == 0);
    ok = std::fclose(w->f) == 0 && ok;
    w->f = nullptr;
    if (!ok) {
        if (!in_place)
            unlink(w->temp_path);
        release(w);
        return false;
    }
    w->finished = true;
    return true;
}

PlaceResult replace_place(REPLACEFILE *w, bool no_replace)
{
    if (!w->finished)
        return PlaceResult::failed;
    if (w->temp_path == nullptr) {
        release(w);
        return PlaceResult::placed;
    }
    PlaceResult result = PlaceResult::placed;
    bool renamed = false;
    if (!no_replace) {
        renamed = std::rename(w->temp_path, w->path) == 0;
        if (!renamed)
            result = PlaceResult::failed;
    } else if (renameat2(AT_FDCWD, w->temp_path, AT_FDCWD, w->path, RENAME_NOREPLACE) == 0) {
        renamed = true;
    } else if (errno == EEXIST) {
        result = PlaceResult::exists;
    } else if (errno != EINVAL && errno != ENOSYS) {
        result = PlaceResult::failed;
    } else if (link(w->temp_path, w->path) != 0) {
        // A file system without the no-replace rename: a new link fails the same way when the
        // name is taken.
        result = errno == EEXIST ? PlaceResult::exists : PlaceResult::failed;
    }
    if (!renamed) // the spare name after a link, or the temporary that was not placed
        unlink(w->temp_path);
    release(w);
    return result;
}

bool replace_commit(REPLACEFILE *w) { return replace_finish(w) && replace_place(w) == PlaceResult::placed; }

bool replace_place_pair(REPLACEFILE *a, REPLACEFILE *b)
{
    if (replace_place(a) != PlaceResult::placed) {
        replace_abort(b);
        return false;
    }
    return replace_place(b) == PlaceResult::placed;
}

void replace_abort(REPLACEFILE *w)
{
    if (w->f) {
        std::fclose(w->f);
        w->f = nullptr;
    }
    if (w->temp_path)
        unlink(w->temp_path);
    release(w);
}
