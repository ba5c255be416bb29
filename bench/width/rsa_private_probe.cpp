// RSA-2048 private operation timed by one build of the library, for comparing builds of
// different word widths (the i686 build against the x86-64 one) on the same key: a key pair
// from a fixed seed (the generator gives the same pair on every build), then rounds of
// operations; prints the median time of one operation in microseconds. `make bench` runs the
// two builds' probes alternately and reports the ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bytebuf.h"
#include "environment.h"
#include "norva.h"
#include "rsa/rsa_ops.h"
#include "strong_rng.h"

int main()
{
    int status = -1;
    NRVENV *env = nrv_create_env(2048, 0, &status);
    if (env == nullptr || status != 0)
        return 1;
    srng_seed(env->strong_rng, 5, reinterpret_cast<const unsigned char *>("probe"), 0);
    if (nrv_new_keypair(env, 2048) != 0)
        return 1;
    BYTEBUF in{}, out{};
    bytebuf_init(&in, 256);
    bytebuf_init(&out, 256);
    unsigned char x[255]; // 255 bytes: below the modulus
    for (int i = 0; i < 255; i++)
        x[i] = static_cast<unsigned char>(i * 37 + 11);
    bytebuf_append_bytes(x, 255, &in);
    std::vector<double> per_op;
    for (int round = 0; round < 7; round++) {
        const auto start = std::chrono::steady_clock::now();
        int ops = 0;
        double elapsed = 0;
        do {
            if (rsa_private_op(nullptr, env->rsa_priv, &in, &out) != 0)
                return 1;
            ++ops;
            elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        } while (elapsed < 0.2);
        per_op.push_back(elapsed / ops * 1e6);
    }
    std::sort(per_op.begin(), per_op.end());
    std::printf("%.1f\n", per_op[per_op.size() / 2]);
    bytebuf_free(&in);
    bytebuf_free(&out);
    nrv_delete_env(env);
    return 0;
}
