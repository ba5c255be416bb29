// Statistical timing-leak test of the signing paths, as dudect_rsa.cpp does for the private
// operation: each signature is timed with one of two classes of secret, a fixed key or a fresh
// random one, picked at random per measurement, and Welch's t statistic compares the classes
// (raw and cropped at several percentiles). Rows: ECDSA P-256 (the scalar; the nonce follows it)
// and Ed25519 (the seed), on the same message; RSA-2048 PSS with a fixed key and the digest fixed
// or random (the private operation's own row is norva_bench_ct's). |t| above 4.5 is a leak.
//   usage: norva_bench_ct_sign [measurements per row (default 100000)]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "../machine.h"
#include "curve25519/ed25519.h"
#include "norva.h"
#include "sign/ecdsa_p256.h"

namespace {

struct Welch {
    double n[2] = {0, 0}, mean[2] = {0, 0}, m2[2] = {0, 0};
    void add(int cls, double x)
    {
        n[cls] += 1;
        const double d = x - mean[cls];
        mean[cls] += d / n[cls];
        m2[cls] += d * (x - mean[cls]);
    }
    double t() const
    {
        if (n[0] < 2 || n[1] < 2)
            return 0;
        const double v0 = m2[0] / (n[0] - 1), v1 = m2[1] / (n[1] - 1);
        return (mean[0] - mean[1]) / std::sqrt(v0 / n[0] + v1 / n[1]);
    }
};

double now_ns()
{
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs one row: prepare(cls) sets the class's inputs (untimed), run() is timed.
double row(const char *what, long total, std::mt19937_64 &gen, const std::function<void(int)> &prepare,
           const std::function<void()> &run)
{
    auto measure = [&](int cls) {
        prepare(cls);
        const double t0 = now_ns();
        run();
        return now_ns() - t0;
    };
    std::vector<double> warm;
    for (int i = 0; i < 5000; i++)
        warm.push_back(measure(static_cast<int>(gen() & 1)));
    std::sort(warm.begin(), warm.end());
    const double pct[] = {0.5, 0.75, 0.9, 0.95, 0.99};
    std::vector<double> cut;
    for (double p : pct)
        cut.push_back(warm[static_cast<size_t>(p * static_cast<double>(warm.size() - 1))]);
    Welch raw;
    std::vector<Welch> cropped(cut.size());
    for (long i = 0; i < total; i++) {
        const int cls = static_cast<int>(gen() & 1);
        const double t = measure(cls);
        raw.add(cls, t);
        for (size_t c = 0; c < cut.size(); c++)
            if (t < cut[c])
                cropped[c].add(cls, t);
    }
    double worst = std::fabs(raw.t());
    for (const Welch &w : cropped)
        worst = std::max(worst, std::fabs(w.t()));
    std::printf("%-28s %ld measurements, means %.1f / %.1f us, largest |t| = %.2f: %s\n", what, total,
                raw.mean[0] / 1e3, raw.mean[1] / 1e3, worst, worst < 4.5 ? "no leak detected" : "LEAK");
    return worst;
}

} // namespace

int main(int argc, char **argv)
{
    const long total = argc > 1 ? std::atol(argv[1]) : 100000;
    std::fputs(bench_machine_text().c_str(), stdout);
    std::mt19937_64 gen(std::random_device{}());
    auto fill = [&](unsigned char *b, size_t n) {
        for (size_t i = 0; i < n; i++)
            b[i] = static_cast<unsigned char>(gen());
    };
    double worst = 0;

    unsigned char fixed_d[32], d[32], extra[32] = {0}, digest[32], rs[64];
    fill(fixed_d, 32);
    fill(digest, 32);
    fixed_d[0] &= 0x7f;
    worst = std::max(worst, row("ECDSA P-256 sign (key)", total, gen,
                                [&](int cls) {
                                    if (cls == 0)
                                        std::copy(fixed_d, fixed_d + 32, d);
                                    else
                                        fill(d, 32), d[0] &= 0x7f;
                                },
                                [&] { ecdsa_p256_sign(d, digest, extra, sizeof extra, rs); }));

    unsigned char fixed_seed[32], seed[32], pub[32], sig[64];
    const unsigned char msg[100] = {1};
    fill(fixed_seed, 32);
    worst = std::max(worst, row("Ed25519 sign (seed)", total, gen,
                                [&](int cls) {
                                    if (cls == 0)
                                        std::copy(fixed_seed, fixed_seed + 32, seed);
                                    else
                                        fill(seed, 32);
                                },
                                [&] { nrv_ed25519_sign(seed, msg, sizeof msg, sig); }));

    int st = 0;
    NRVENV *env = nrv_create_env(2048, 0, &st);
    if (env == nullptr || nrv_new_keypair(env, 2048) != 0) {
        std::puts("RSA key failed");
        return 1;
    }
    unsigned char fixed_digest[32], rsa_sig[256];
    fill(fixed_digest, 32);
    worst = std::max(worst, row("RSA-2048 PSS sign (digest)", total / 20 + 1, gen,
                                [&](int cls) {
                                    if (cls == 0)
                                        std::copy(fixed_digest, fixed_digest + 32, digest);
                                    else
                                        fill(digest, 32);
                                },
                                [&] {
                                    int len = sizeof rsa_sig;
                                    nrv_rsa_sign_digest(env, NRVPAR_SIG_PSS, digest, rsa_sig, &len);
                                }));
    nrv_delete_env(env);
    std::printf("largest |t| over the rows = %.2f: %s (threshold 4.5)\n", worst, worst < 4.5 ? "no leak detected" : "LEAK");
    return worst < 4.5 ? 0 : 2;
}
