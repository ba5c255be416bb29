// Operating-system entropy on POSIX systems.
#include "norvausr/os_entropy.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

bool from_getrandom(unsigned char *out, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = getrandom(out + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return false; // ENOSYS, EPERM under a filter, ...: try the device instead
        }
        got += static_cast<size_t>(r);
    }
    return true;
}

bool from_device(unsigned char *out, size_t n)
{
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, out + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    close(fd);
    return got == n;
}

} // namespace

int nrv_os_entropy(unsigned char *out, size_t n)
{
    if (out == nullptr)
        return n == 0;
    if (from_getrandom(out, n) || from_device(out, n))
        return 1;
    std::memset(out, 0, n);
    return 0;
}
