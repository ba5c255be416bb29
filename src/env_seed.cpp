#include "env_seed.h"

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "norvausr/secure_wipe.h"

namespace {

EnvEntropySource entropy_source = env_os_entropy;

void put_field(std::int32_t v, unsigned char *out)
{
    const std::uint32_t u = v > 0 ? static_cast<std::uint32_t>(v) : 0;
    out[0] = static_cast<unsigned char>(u >> 24);
    out[1] = static_cast<unsigned char>(u >> 16);
    out[2] = static_cast<unsigned char>(u >> 8);
    out[3] = static_cast<unsigned char>(u);
}

bool read_urandom(unsigned char *out, std::size_t n)
{
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = read(fd, out + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    close(fd);
    return got == n;
}

} // namespace

EnvDateTime env_date_time(std::time_t now)
{
    std::tm tm{};
    if (now == static_cast<std::time_t>(-1) || !localtime_r(&now, &tm))
        return {0, 0};
    return {(tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday,
            tm.tm_hour * 1000000 + tm.tm_min * 10000 + tm.tm_sec * 100};
}

void env_time_seed(EnvDateTime dt, unsigned char out[kEnvTimeSeedBytes])
{
    const std::uint32_t product = static_cast<std::uint32_t>(dt.date) * static_cast<std::uint32_t>(dt.time);
    put_field(static_cast<std::int32_t>(product), out);
    put_field(dt.date, out + 4);
    put_field(dt.time, out + 8);
}

bool env_os_entropy(unsigned char *out, std::size_t n)
{
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = getrandom(out + got, n - got, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    // Kernels or sandboxes without the call still offer the device.
    return got == n || read_urandom(out, n);
}

bool env_seed_material(EnvDateTime dt, unsigned char out[kEnvSeedBytes])
{
    env_time_seed(dt, out);
    if (entropy_source(out + kEnvTimeSeedBytes, kEnvEntropyBytes))
        return true;
    nrv_secure_wipe(out, kEnvSeedBytes);
    return false;
}

void env_set_entropy_source(EnvEntropySource source)
{
    entropy_source = source ? source : env_os_entropy;
}
