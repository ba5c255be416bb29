// make bench-m32: the RSA private operation of the 32-bit x86 build against OpenSSL built for
// the same target, in one -m32 process, on keys OpenSSL generated, as paired rows (paired.h:
// interleaved rounds, the ratio ours / OpenSSL per round, median [min..max]). Targets: the best
// kernel here against OpenSSL as it runs (its SSE2 Montgomery product); for information, our
// portable 32-bit kernel against OpenSSL with its SSE2 path masked. Every private operation of
// ours is blinded and checked, as OpenSSL's are, and each row first checks that the two sides
// give the same result.
//   norva_bench_m32 [--rounds=N] [--paired_filter=TEXT]
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "bench/paired.h"
#include "rsa/rsa_ops.h"
#include "tests/unit/rsa_test_keys.h"

// OpenSSL's processor capability words (static libcrypto): [0] is CPUID.1:EDX, whose bit 26
// (SSE2) picks the SSE2 Montgomery product of its x86 build.
extern "C" unsigned int OPENSSL_ia32cap_P[4];

namespace {

using namespace testkeys;

constexpr unsigned k_sse2 = 1u << 26;

// OpenSSL's SSE2 path off while an object lives, when asked.
struct Sse2Masked {
    unsigned saved = OPENSSL_ia32cap_P[0];
    explicit Sse2Masked(bool mask)
    {
        if (mask)
            OPENSSL_ia32cap_P[0] &= ~k_sse2;
    }
    ~Sse2Masked() { OPENSSL_ia32cap_P[0] = saved; }
    Sse2Masked(const Sse2Masked &) = delete;
    Sse2Masked &operator=(const Sse2Masked &) = delete;
};

const TestKey &openssl_made_key(int bits)
{
    static std::map<int, TestKey> keys;
    auto found = keys.find(bits);
    return found != keys.end() ? found->second : keys.emplace(bits, make_key(bits)).first->second;
}

struct PrivateWork {
    RSAPRIVKEY *priv = nullptr;
    BYTEBUF in{}, out{};
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX *)> ctx{nullptr, EVP_PKEY_CTX_free};
    Bytes block, theirs;
    PrivateWork() = default;
    PrivateWork(const PrivateWork &) = delete;
    PrivateWork &operator=(const PrivateWork &) = delete;
    ~PrivateWork()
    {
        bytebuf_free(&in);
        bytebuf_free(&out);
        if (priv)
            rsa_privkey_release(priv);
    }
};

// kernel: MontKernelKind of ours (0 the best here); mask_sse2: OpenSSL's SSE2 path off.
PairedSides private_pair(int bits, int kernel, bool mask_sse2)
{
    const TestKey &key = openssl_made_key(bits);
    auto w = std::make_shared<PrivateWork>();
    w->priv = priv_record(key.parts);
    if (!rsa_private_kernel_name(w->priv, kernel))
        return {{}, {}, "that kernel of ours does not run here"};
    // A fixed input one byte shorter than the modulus, so below it; OpenSSL takes it padded.
    const int bytes = bits / 8;
    std::mt19937 gen(99);
    const Bytes x = random_bytes(gen, static_cast<size_t>(bytes - 1));
    put(w->in, x, bytes);
    bytebuf_init(&w->out, bytes);
    w->block.assign(1, 0);
    w->block.insert(w->block.end(), x.begin(), x.end());
    w->theirs.resize(static_cast<size_t>(bytes));
    w->ctx.reset(EVP_PKEY_CTX_new(key.pkey.get(), nullptr));
    EVP_PKEY_decrypt_init(w->ctx.get());
    EVP_PKEY_CTX_set_rsa_padding(w->ctx.get(), RSA_NO_PADDING);
    auto ours = [w, kernel] { return rsa_private_op_kernel(w->priv, &w->in, &w->out, kernel) == 0; };
    auto theirs = [w, mask_sse2] {
        Sse2Masked masked(mask_sse2);
        size_t n = w->theirs.size();
        return EVP_PKEY_decrypt(w->ctx.get(), w->theirs.data(), &n, w->block.data(), w->block.size()) > 0;
    };
    // The same work: our result is OpenSSL's without its leading zero bytes. A result that
    // differs fails the row.
    bool same = ours() && theirs();
    Bytes t = w->theirs;
    t.erase(t.begin(), std::find_if(t.begin(), t.end(), [](unsigned char v) { return v != 0; }));
    same = same && t == Bytes(w->out.bytes, w->out.bytes + w->out.length);
    if (!same)
        return {[] { return false; }, theirs, {}};
    return {ours, theirs, {}};
}

std::string cpu_model()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0)
            return line.substr(line.find(':') + 2);
    return "unknown";
}

// The kernel our private operation runs for keys of `bits` with equal primes.
const char *our_kernel(int bits, int kernel)
{
    static unsigned char ones[512];
    std::memset(ones, 0xff, sizeof ones);
    RSAPRIVKEY rec{};
    rec.p = {bits / 16, bits / 16, ones};
    rec.q = {bits / 16, bits / 16, ones};
    const char *name = rsa_private_kernel_name(&rec, kernel);
    return name ? name : "none";
}

} // namespace

PAIRED_ROW("rsa1024_private_m32", "openssl", "RSA-1024 private (CRT, blinded, checked), raw, vs OpenSSL i686", 1.0,
           [] { return private_pair(1024, 0, false); });
PAIRED_ROW("rsa2048_private_m32", "openssl", "RSA-2048 private (CRT, blinded, checked), raw, vs OpenSSL i686", 1.0,
           [] { return private_pair(2048, 0, false); });
PAIRED_ROW("rsa2048_private_m32_portable", "openssl", "RSA-2048 private, our portable 32-bit kernel vs OpenSSL, SSE2 masked",
           0, [] { return private_pair(2048, 1, true); });

int main(int argc, char **argv)
{
    PairedOptions options;
    for (int i = 1; i < argc; i++) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            options.rounds = std::max(1, std::atoi(argv[i] + 9));
        else if (std::strncmp(argv[i], "--paired_filter=", 16) == 0)
            options.filter = argv[i] + 16;
    }
    utsname u{};
    uname(&u);
    std::printf("Machine: %s, %s %s, this process %u-bit\n", cpu_model().c_str(), u.sysname, u.release,
                static_cast<unsigned>(8 * sizeof(void *)));
    std::printf("OpenSSL: %s; its Montgomery product: %s\n", OpenSSL_version(OPENSSL_VERSION),
                (OPENSSL_ia32cap_P[0] & k_sse2) ? "SSE2 (masked in the portable row)" : "integer (no SSE2 here)");
    std::printf("Our RSA private kernel: 1024: %s; 2048: %s; the portable row: %s\n\n", our_kernel(1024, 0),
                our_kernel(2048, 0), our_kernel(2048, 1));
    const std::vector<PairedResult> results = paired_run(options);
    int met = 0, measured = 0;
    std::printf("\nPaired: ours / OpenSSL per round, median [min..max] (below 1: we are faster)\n");
    std::printf("%-30s %11s %11s %7s %17s %6s  %-18s  %s\n", "work", "ours (us)", "openssl", "ratio", "[min..max]",
                "target", "", "what");
    for (const PairedResult &r : results) {
        if (!r.error.empty()) {
            measured += r.target > 0 && !r.skipped;
            std::printf("%-30s %s: %s\n", r.work.c_str(), r.skipped ? "skipped" : "FAILED", r.error.c_str());
            continue;
        }
        const char *verdict = "";
        if (r.target > 0) {
            measured++;
            const bool ok = r.median <= r.target;
            met += ok;
            verdict = r.min <= r.target && r.max > r.target ? (ok ? "met (unsettled)" : "MISSED (unsettled)")
                                                             : (ok ? "met" : "MISSED");
        }
        char range[40], target[16];
        std::snprintf(range, sizeof range, "[%.3f..%.3f]", r.min, r.max);
        if (r.target > 0)
            std::snprintf(target, sizeof target, "%.2f", r.target);
        else
            std::snprintf(target, sizeof target, "-");
        std::printf("%-30s %11.1f %11.1f %7.3f %17s %6s  %-18s  %s\n", r.work.c_str(), r.ours_s * 1e6,
                    r.reference_s * 1e6, r.median, range, target, verdict, r.what.c_str());
    }
    std::printf("%d of %d targets met\n", met, measured);
    return 0;
}
