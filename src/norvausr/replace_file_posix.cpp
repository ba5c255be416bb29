// The POSIX half under the file-replacing driver (replace_os.h): what a path names, creating a
// temporary, renames, syncs, and the directory and process look-ups of the cleanup.
#include "norvausr/replace_os.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>


namespace {

constexpr int kMaxLinkHops = 40;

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

// Wraps fd in a stream with a buffer of ours. False (fd closed) on failure.
bool attach_stream(REPLACEFILE *w, int fd)
{
    std::FILE *f = fdopen(fd, "wb");
    if (f == nullptr) {
        close(fd);
        return false;
    }
    return replace_adopt_stream(w, f);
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

} // namespace

namespace replace_os {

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

Plan plan(REPLACEFILE *w, const char *path, ReplaceMode mode)
{
    Plan p;
    const Target t = resolve(path);
    switch (t.kind) {
    case Target::descriptor:
        p.kind = open_descriptor(w, t.fd, mode) ? Plan::in_place : Plan::refused;
        return p;
    case Target::missing:
        break;
    case Target::existing:
        if (S_ISDIR(t.st.st_mode))
            return p;
        // A file we may not write stays as it is, as it would for opening it to write.
        if (faccessat(AT_FDCWD, t.path.c_str(), W_OK, AT_EACCESS) != 0)
            return p;
        if (!S_ISREG(t.st.st_mode) || t.st.st_nlink != 1 || t.st.st_uid != geteuid() || !writable_dir(t.path)) {
            p.kind = open_in_place(w, path, mode) ? Plan::in_place : Plan::refused;
            return p;
        }
        p.exists = true;
        break;
    case Target::unknown:
        p.kind = open_in_place(w, path, mode) ? Plan::in_place : Plan::refused;
        return p;
    }
    p.kind = Plan::beside;
    p.target = t.path;
    return p;
}

bool may_create(const char *) { return true; }

Made create_temporary(REPLACEFILE *w, const std::string &temp, const Plan &plan, ReplaceMode mode)
{
    // O_EXCL: a name of our own that never opens someone else's file. A private file is never
    // readable by others, not even for a moment: 0600 at creation, whatever is done next.
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode == ReplaceMode::plain ? 0666 : 0600);
    if (fd < 0)
        return errno == EEXIST ? Made::exists : errno == ENAMETOOLONG ? Made::too_long : Made::failed;
    struct stat mine, old{};
    bool ok = fstat(fd, &mine) == 0;
    const bool exists = plan.exists && lstat(plan.target.c_str(), &old) == 0;
    Made result = Made::failed;
    if (ok && exists && mine.st_gid != old.st_gid && fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
        result = Made::keep_in_place;
        ok = false;
    }
    // Exactly 0600 whatever the umask; after fchown, which may clear set-id bits.
    if (ok && mode != ReplaceMode::plain)
        ok = fchmod(fd, 0600) == 0;
    else if (ok && exists)
        ok = fchmod(fd, old.st_mode & 07777) == 0;
    if (!ok) {
        close(fd);
        unlink(temp.c_str());
        return result;
    }
    if (!attach_stream(w, fd)) {
        unlink(temp.c_str());
        return Made::failed;
    }
    return Made::ok;
}

bool sync_file(std::FILE *f) { return fsync(fileno(f)) == 0; }

void sync_dir(const std::string &dir)
{
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

bool rename_over(const std::string &from, const std::string &to) { return std::rename(from.c_str(), to.c_str()) == 0; }

PlaceResult rename_new(const std::string &from, const std::string &to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return PlaceResult::placed;
    if (errno == EEXIST)
        return PlaceResult::exists;
    if (errno != EINVAL && errno != ENOSYS)
        return PlaceResult::failed;
    // A file system without the no-replace rename: a new link fails the same way when the name
    // is taken, and the spare name goes.
    if (link(from.c_str(), to.c_str()) != 0)
        return errno == EEXIST ? PlaceResult::exists : PlaceResult::failed;
    unlink(from.c_str());
    return PlaceResult::placed;
}

void remove_file(const std::string &path) { unlink(path.c_str()); }

bool set_aside(const std::string &, const std::string &, bool *moved)
{
    // rename replaces a file whoever holds it open: nothing needs to step aside.
    *moved = false;
    return true;
}

int hold(const std::string &path) { return open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }

void unhold(int held)
{
    if (held >= 0)
        close(held);
}

bool is_separator(char c) { return c == '/'; }

std::size_t name_max(const std::string &dir)
{
    const long n = pathconf(dir.c_str(), _PC_NAME_MAX);
    return n > 0 ? static_cast<std::size_t>(n) : 255;
}

std::size_t name_length(const std::string &name) { return name.size(); }

void each_entry(const std::string &dir, const std::function<void(const char *)> &fn)
{
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return;
    while (const dirent *e = readdir(d))
        fn(e->d_name);
    closedir(d);
}

bool process_gone(long pid) { return pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

void remove_if_ours(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid())
        unlink(path.c_str());
}

} // namespace replace_os
