// Statistical timing-leak test of the RSA private operation, in the style of dudect: the
// operation is timed on two classes of inputs, one fixed value and fresh random values, picked
// at random for each measurement, and Welch's t statistic compares the two time distributions,
// raw and cropped at several percentiles (long runs come from interrupts, not from the data).
// |t| above 4.5 says the classes are told apart by time. Keys come from OpenSSL.
//   usage: norva_bench_ct [measurements (default 1000000)] [key bits (default 2048)] [kernel]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "../machine.h"
#include "rsa/rsa_ops.h"
#include "tests/unit/rsa_test_keys.h"

namespace {

// Welford's running mean and variance for each class.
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

} // namespace

int main(int argc, char **argv)
{
    const long total = argc > 1 ? std::atol(argv[1]) : 1000000;
    const int bits = argc > 2 ? std::atoi(argv[2]) : 2048;
    const int kernel = argc > 3 ? std::atoi(argv[3]) : 0;
    std::fputs(bench_machine_text().c_str(), stdout);
    const testkeys::TestKey key = testkeys::make_key(bits);
    RSAPRIVKEY *rec = testkeys::priv_record(key.parts);
    const char *name = rsa_private_kernel_name(rec, kernel);
    if (!name) {
        std::printf("kernel %d does not run here\n", kernel);
        return 1;
    }
    std::printf("RSA-%d private operation, kernel %s, %ld measurements\n", bits, name, total);

    std::mt19937_64 gen(std::random_device{}());
    const int len = bits / 8 - 1; // below the modulus
    std::vector<unsigned char> fixed(static_cast<size_t>(len));
    for (auto &b : fixed)
        b = static_cast<unsigned char>(gen());
    ScopedBytebuf in, out;
    in.init(bits / 8);
    out.init(bits / 8 + 8);

    auto measure = [&](int cls) {
        in.b.length = len;
        for (int i = 0; i < len; i++)
            in.b.bytes[i] = cls == 0 ? fixed[static_cast<size_t>(i)] : static_cast<unsigned char>(gen());
        const double t0 = now_ns();
        const int st = rsa_private_op_kernel(rec, &in.b, &out.b, kernel);
        const double t1 = now_ns();
        if (st != 0) {
            std::printf("private operation failed: %d\n", st);
            std::exit(1);
        }
        return t1 - t0;
    };

    // Cropping thresholds from a first sample of both classes.
    std::vector<double> warm;
    for (int i = 0; i < 20000; i++)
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
        if ((i + 1) % 100000 == 0)
            std::printf("  %ld measurements: |t| raw %.2f\n", i + 1, std::fabs(raw.t()));
    }
    double worst = std::fabs(raw.t());
    std::printf("raw: |t| = %.2f (means %.1f / %.1f us)\n", std::fabs(raw.t()), raw.mean[0] / 1e3, raw.mean[1] / 1e3);
    for (size_t c = 0; c < cut.size(); c++) {
        std::printf("cropped below the %2.0fth percentile: |t| = %.2f (%.0f measurements)\n", pct[c] * 100,
                    std::fabs(cropped[c].t()), cropped[c].n[0] + cropped[c].n[1]);
        worst = std::max(worst, std::fabs(cropped[c].t()));
    }
    std::printf("largest |t| = %.2f: %s (threshold 4.5)\n", worst, worst < 4.5 ? "no leak detected" : "LEAK");
    rsa_privkey_delete(rec);
    return worst < 4.5 ? 0 : 2;
}
