// make bench-m32: the RSA private operation of the 32-bit x86 build against OpenSSL built for
// the same target, in one -m32 process, on keys OpenSSL generated. Each row runs both sides in
// interleaved rounds (the side going first alternates), takes the ratio ours / OpenSSL per
// round and prints its median and [min..max]. Rows: the best kernel here against OpenSSL as it
// runs (its SSE2 Montgomery product), and our portable 32-bit kernel against OpenSSL with its
// SSE2 path masked. Every private operation of ours is blinded and checked, as OpenSSL's are,
// and each row first checks that the two give the same result.
//   norva_bench_m32 [rounds [row name]]
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "rsa/rsa_ops.h"
#include "tests/unit/rsa_test_keys.h"

// OpenSSL's processor capability words (static libcrypto): [0] is CPUID.1:EDX, whose bit 26
// (SSE2) picks the SSE2 Montgomery product of its x86 build.
extern "C" unsigned int OPENSSL_ia32cap_P[4];

namespace {

using namespace testkeys;
using Clock = std::chrono::steady_clock;

constexpr unsigned k_sse2 = 1u << 26;
constexpr double k_round_seconds = 0.04; // each side's share of a round

struct Row {
    const char *work;
    int bits;
    int kernel;       // ours: MontKernelKind (0 the best here, 1 portable)
    bool mask_sse2;   // OpenSSL's SSE2 path off
    double target;    // 0: informational
    const char *what;
};

constexpr Row kRows[] = {
    {"rsa1024_private", 1024, 0, false, 1.0, "RSA-1024 private (CRT, blinded, checked), raw, vs OpenSSL i686 (SSE2)"},
    {"rsa2048_private", 2048, 0, false, 1.0, "RSA-2048 private (CRT, blinded, checked), raw, vs OpenSSL i686 (SSE2)"},
    {"rsa2048_private_nosse2", 2048, 1, true, 0, "the same, our portable 32-bit kernel vs OpenSSL with SSE2 masked"},
};

std::string cpu_model()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0)
            return line.substr(line.find(':') + 2);
    return "unknown";
}

struct CtxFree {
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// Seconds per operation over one batch of ops calls.
double time_batch(const std::function<bool()> &op, int ops)
{
    const auto start = Clock::now();
    for (int i = 0; i < ops; i++)
        if (!op())
            return -1;
    return std::chrono::duration<double>(Clock::now() - start).count() / ops;
}

// Operations that take about k_round_seconds, from a first timing.
int batch_size(const std::function<bool()> &op)
{
    const double once = time_batch(op, 3);
    return once <= 0 ? 1 : std::max(1, static_cast<int>(k_round_seconds / once));
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Returns false when the row could not run (reported).
bool run_row(const Row &row, const TestKey &key, int rounds, int &met, int &measured)
{
    const int bytes = row.bits / 8;
    // A fixed input below the modulus: one byte shorter; OpenSSL takes it zero-padded.
    std::mt19937 gen(99);
    const Bytes x = random_bytes(gen, static_cast<size_t>(bytes - 1));
    Bytes block(1, 0);
    block.insert(block.end(), x.begin(), x.end());

    RSAPRIVKEY *priv = priv_record(key.parts);
    const char *kernel = rsa_private_kernel_name(priv, row.kernel);
    if (!kernel) {
        std::printf("%-24s skipped: that kernel does not run here\n", row.work);
        rsa_privkey_release(priv);
        return false;
    }
    BYTEBUF in{}, out{};
    put(in, x, bytes);
    bytebuf_init(&out, bytes);
    auto ours = [&] { return rsa_private_op_kernel(priv, &in, &out, row.kernel) == 0; };

    Ctx c(EVP_PKEY_CTX_new(key.pkey.get(), nullptr));
    EVP_PKEY_decrypt_init(c.get());
    EVP_PKEY_CTX_set_rsa_padding(c.get(), RSA_NO_PADDING);
    Bytes theirs_out(static_cast<size_t>(bytes));
    auto theirs = [&] {
        size_t n = theirs_out.size();
        return EVP_PKEY_decrypt(c.get(), theirs_out.data(), &n, block.data(), block.size()) > 0;
    };

    const unsigned saved = OPENSSL_ia32cap_P[0];
    if (row.mask_sse2)
        OPENSSL_ia32cap_P[0] &= ~k_sse2;
    bool ok = ours() && theirs();
    // The same work: our result is OpenSSL's without its leading zero bytes.
    Bytes a(out.bytes, out.bytes + out.length), b = theirs_out;
    b.erase(b.begin(), std::find_if(b.begin(), b.end(), [](unsigned char v) { return v != 0; }));
    if (ok && a != b) {
        std::printf("%-24s FAILED: our result differs from OpenSSL's\n", row.work);
        ok = false;
    } else if (!ok) {
        std::printf("%-24s FAILED: an operation failed\n", row.work);
    }
    std::vector<double> ratios, ours_s, theirs_s;
    if (ok) {
        const int n_ours = batch_size(ours), n_theirs = batch_size(theirs);
        for (int r = 0; r < rounds && ok; r++) {
            double t_ours, t_theirs;
            if (r % 2 == 0) {
                t_ours = time_batch(ours, n_ours);
                t_theirs = time_batch(theirs, n_theirs);
            } else {
                t_theirs = time_batch(theirs, n_theirs);
                t_ours = time_batch(ours, n_ours);
            }
            ok = t_ours > 0 && t_theirs > 0;
            ratios.push_back(t_ours / t_theirs);
            ours_s.push_back(t_ours);
            theirs_s.push_back(t_theirs);
        }
    }
    OPENSSL_ia32cap_P[0] = saved;
    bytebuf_free(&in);
    bytebuf_free(&out);
    rsa_privkey_release(priv);
    if (!ok)
        return false;

    const double med = median(ratios);
    const double lo = *std::min_element(ratios.begin(), ratios.end());
    const double hi = *std::max_element(ratios.begin(), ratios.end());
    const bool pass = med <= row.target;
    if (row.target > 0) {
        measured++;
        met += pass;
    }
    std::printf("%-24s %10.1f us %10.1f us  %6.3f [%5.3f..%5.3f] %6s  %-6s  %s\n", row.work, median(ours_s) * 1e6,
                median(theirs_s) * 1e6, med, lo, hi, row.target > 0 ? std::to_string(row.target).substr(0, 4).c_str() : "-",
                row.target > 0 ? (pass ? "met" : "MISSED") : "", row.what);
    std::printf("%-24s ours: %s\n", "", kernel);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    utsname u{};
    uname(&u);
    std::printf("Machine: %s, %s %s, this process %zu-bit\n", cpu_model().c_str(), u.sysname, u.release,
                8 * sizeof(void *));
    std::printf("OpenSSL: %s, SSE2 %s\n", OpenSSL_version(OPENSSL_VERSION),
                (OPENSSL_ia32cap_P[0] & k_sse2) ? "on (its SSE2 bn_mul_mont)" : "off");
    std::printf("%d interleaved rounds per row; ratio ours / OpenSSL per round: median [min..max]\n\n", rounds);
    std::printf("%-24s %13s %13s  %-21s %6s  %-6s  %s\n", "work", "ours", "openssl", "ratio", "target", "", "what");
    std::vector<TestKey> keys;
    int met = 0, measured = 0;
    for (const Row &row : kRows) {
        if (argc > 2 && std::strcmp(argv[2], row.work) != 0)
            continue;
        auto found = std::find_if(keys.begin(), keys.end(), [&](const TestKey &k) { return k.parts.bits == row.bits; });
        if (found == keys.end()) {
            keys.push_back(make_key(row.bits));
            found = keys.end() - 1;
        }
        run_row(row, *found, rounds, met, measured);
    }
    std::printf("\n%d of %d targets met\n", met, measured);
    return 0;
}
