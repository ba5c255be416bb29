// Seed material of an environment's strong generator: time bytes and OS entropy.
#include "env_seed.h"

#include <cstdint>

#include "norvausr/local_time.h"
#include "norvausr/os_entropy.h"
#include "norvausr/secure_wipe.h"

namespace {

// Builds the 44 bytes that seed an environment's strong generator. The caller turns the clock into
// two decimal-coded integers with env_date_time, and env_seed_material lays out their 12 bytes and
// appends 32 bytes from the current entropy source. That source is a file-wide pointer, so
// replacing it affects every later call until it is set again.
bool os_source(unsigned char *out, std::size_t n) { return nrv_os_entropy(out, n) == 1; }

EnvEntropySource entropy_source = os_source;

void put_field(std::int32_t v, unsigned char *out)
{
    // Zero and negative values both give four zero bytes. 17494000 is 0x010AEFF0 and gives 01 0A
    // EF F0.
    const std::uint32_t u = v > 0 ? static_cast<std::uint32_t>(v) : 0;
    out[0] = static_cast<unsigned char>(u >> 24);
    out[1] = static_cast<unsigned char>(u >> 16);
    out[2] = static_cast<unsigned char>(u >> 8);
    out[3] = static_cast<unsigned char>(u);
}

} // namespace

EnvDateTime env_date_time(std::time_t now)
{
    std::tm tm{};
    if (now == static_cast<std::time_t>(-1) || !nrv_local_time(now, &tm))
        return {0, 0};
    return {(tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday,
            tm.tm_hour * 1000000 + tm.tm_min * 10000 + tm.tm_sec * 100};
}

void env_time_seed(EnvDateTime dt, unsigned char out[kEnvTimeSeedBytes])
{
    // Multiplied as unsigned because the product exceeds 32 bits for ordinary dates, and signed
    // overflow would be undefined.
    const std::uint32_t product = static_cast<std::uint32_t>(dt.date) * static_cast<std::uint32_t>(dt.time);
    put_field(static_cast<std::int32_t>(product), out);
    put_field(dt.date, out + 4);
    put_field(dt.time, out + 8);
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
    entropy_source = source ? source : os_source;
}
