// SHA-256 over 1 MiB in one call, paired against OpenSSL's: ours as it runs (the SHA extensions
// where the processor has them) as a target, and our portable compression for information.
// The two digests are compared before any timing.
#include <openssl/sha.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "digests/sha256.h"
#include "paired.h"

namespace {

struct Message {
    std::vector<unsigned char> data = std::vector<unsigned char>(1 << 20);
    unsigned char ours[32], theirs[32];
};

PairedSides sha256_pair(int portable)
{
    auto m = std::make_shared<Message>();
    std::mt19937 rng(256);
    for (auto &c : m->data)
        c = static_cast<unsigned char>(rng());
    auto ours = [m, portable] {
        nrv_sha256_force_portable = portable;
        SHA256STATE st;
        sha256_start(&st);
        sha256_add_bytes(&st, m->data.data(), m->data.size());
        sha256_finish(&st, m->ours);
        nrv_sha256_force_portable = 0;
        return true;
    };
    auto theirs = [m] { return SHA256(m->data.data(), m->data.size(), m->theirs) != nullptr; };
    // A digest that differs fails the row (its first round) rather than skipping it.
    if (!ours() || !theirs() || std::memcmp(m->ours, m->theirs, 32) != 0)
        return {[] { return false; }, theirs, {}};
    return {ours, theirs, {}};
}

} // namespace

PAIRED_ROW("sha256_1MiB", "openssl", "SHA-256 over 1 MiB, one call (SHA extensions where present)", 1.05,
           [] { return sha256_pair(0); });
PAIRED_ROW("sha256_1MiB_portable", "openssl", "SHA-256 over 1 MiB, our portable compression", 0,
           [] { return sha256_pair(1); });
