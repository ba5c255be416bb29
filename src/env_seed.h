// Seed material of an environment's strong generator.
#ifndef NORVA_ENV_SEED_H
#define NORVA_ENV_SEED_H

#include <cstddef>
#include <ctime>

inline constexpr int kEnvTimeSeedBytes = 12;
inline constexpr int kEnvEntropyBytes = 32;
inline constexpr int kEnvSeedBytes = kEnvTimeSeedBytes + kEnvEntropyBytes;

struct EnvDateTime {
    int date; // year * 10000 + month * 100 + day, e.g. 20230615
    int time; // hour * 1000000 + minute * 10000 + second * 100, e.g. 17494000
};

// Local date and time of now; both 0 when the local time cannot be determined.
EnvDateTime env_date_time(std::time_t now);

// The 12 time bytes: three big-endian 4-byte fields, date * time (wrapping, read as signed),
// date, time; a field that is 0 or negative as a signed 32-bit value is four zero bytes.
void env_time_seed(EnvDateTime dt, unsigned char out[kEnvTimeSeedBytes]);

// The full material: the 12 time bytes of dt, then 32 bytes of the entropy source. False (out
// wiped) when no entropy could be read.
bool env_seed_material(EnvDateTime dt, unsigned char out[kEnvSeedBytes]);

// Test seam: replaces the entropy source used by env_seed_material; null restores the OS one.
using EnvEntropySource = bool (*)(unsigned char *out, std::size_t n);
void env_set_entropy_source(EnvEntropySource source);

#endif
