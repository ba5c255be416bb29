// The shell tool against OpenSSL: `zazurade encrypt` over 1 MiB and 100 MiB and `zazurade
// decrypt` over the text of 1 MiB, as a user runs them (a child process reading a file, writing
// to /dev/null), against OpenSSL OAEP-SHA-256 per 190-byte block plus base64 in this process.
// The same 2048-bit key, made by OpenSSL, on both sides. Our figure is the child's CPU time
// (user + system) per run; the child's peak resident memory is reported beside it.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>

#include "tests/unit/rsa_test_keys.h"

// Measures whole runs of a command-line tool beside the same cryptography done by OpenSSL inside
// this process. A workspace built on first use holds one key and the input files that both sides
// read. The tool side spawns a child for each run, waits for it and takes its CPU time from the
// kernel, so the figures to read there are the counters and not the benchmark's own timer. The
// OpenSSL side runs under that timer. The decrypt benchmarks make their ciphertext before the
// loop.
extern char **environ;

namespace {

using namespace testkeys;

// Gives upper-case hex without leading zeros: the bytes 0A BC become 0ABC and then ABC. An empty
// or all-zero input gives a single 0.
std::string hex(const Bytes &v)
{
    static const char *digits = "0123456789ABCDEF";
    std::string s;
    for (unsigned char b : v) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    const auto nz = s.find_first_not_of('0');
    return nz == std::string::npos ? "0" : s.substr(nz);
}

void write_file(const std::string &path, const std::string &text)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

// A scratch directory with the key files of one OpenSSL key and inputs of 1 MiB and 100 MiB.
struct Workspace {
    std::string dir;
    TestKey key;
    std::string input[2], text1m;

    Workspace() : key(make_key(2048))
    {
        char tmpl[] = "/tmp/zazurade-cli-bench-XXXXXX";
        dir = mkdtemp(tmpl) ? tmpl : "/tmp";
        write_file(dir + "/k_public.key", hex(key.parts.n) + "\n");
        write_file(dir + "/k_private.key", hex(key.parts.p) + "\n" + hex(key.parts.q) + "\n");
        std::mt19937 gen(7);
        const size_t sizes[2] = {1u << 20, 100u << 20};
        for (int i = 0; i < 2; ++i) {
            input[i] = dir + (i ? "/in100m.bin" : "/in1m.bin");
            Bytes b = random_bytes(gen, sizes[i]);
            write_file(input[i], std::string(b.begin(), b.end()));
        }
        // Only the path is set here; cli_decrypt fills the file with a run of the tool before its
        // loop.
        text1m = dir + "/in1m.txt";
    }
    ~Workspace() { std::system(("rm -rf '" + dir + "'").c_str()); }
};

// The first call makes the key and writes 101 MiB of input, so the benchmarks call it ahead of
// their timed loops; later calls return the same object.
Workspace &workspace()
{
    static Workspace w;
    return w;
}

const std::string &workspace_dir() { return workspace().dir; }

struct ChildCost {
    double cpu_seconds = 0;
    double peak_mib = 0;
    bool ok = false;
};

// Runs lua5.1 bin/zazurade with args, standard output to out; CPU time and peak memory of it.
// The peak comes from /usr/bin/time: a child spawned from this process would count this
// process's own memory (held until the exec) in its peak.
ChildCost run_tool(const std::vector<std::string> &args, const std::string &out)
{
    const std::string rss_file = workspace_dir() + "/rss";
    std::vector<std::string> argv_s = {"/usr/bin/time", "-f", "%M", "-o", rss_file,
                                       "lua5.1", NORVA_SOURCE_DIR "/bin/zazurade"};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    // The pointers refer into argv_s, which must not change from here until the spawn has
    // returned. The array ends with a null pointer, as exec requires.
    std::vector<char *> argv;
    for (auto &a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Set in this process because the child is given its environ. The double semicolon makes Lua
    // insert its default search path after ours.
    setenv("LUA_PATH", NORVA_SOURCE_DIR "/lua/?.lua;;", 1);
    setenv("LUA_CPATH", NORVA_BUILD_DIR "/?.so;;", 1);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Descriptor 1 is redirected in the child only; this process keeps its own standard output.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    ChildCost cost;
    if (posix_spawn(&pid, "/usr/bin/time", &fa, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        struct rusage ru {};
        // The direct child is the time command. The usage from wait4 also covers the descendants
        // it has waited for, so the Lua process is counted.
        if (wait4(pid, &status, 0, &ru) == pid) {
            // The time command passes on the exit status of what it ran, so a failure of the tool
            // shows here. If the spawn or the wait fails, ok stays false.
            cost.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            cost.cpu_seconds = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
                               ru.ru_stime.tv_usec / 1e6;
            FILE *f = std::fopen(rss_file.c_str(), "r");
            long kib = 0;
            if (f) {
                if (std::fscanf(f, "%ld", &kib) != 1)
                    kib = 0;
                std::fclose(f);
            }
            // The figure is in KiB: 20480 becomes 20 MiB. If it can't be read, the peak is
            // reported as 0.
            cost.peak_mib = static_cast<double>(kib) / 1024.0;
        }
    }
    posix_spawn_file_actions_destroy(&fa);
    return cost;
}

// The child's time is not this process's: no rate is derived from the timer.
void report(benchmark::State &state, double cpu, double peak, int runs)
{
    // CPU time is the mean over the runs, while the peak is the largest of them.
    state.counters["child_cpu_s"] = cpu / runs;
    state.counters["peak_rss_MiB"] = peak;
}

void cli_encrypt(benchmark::State &state, int which)
{
    Workspace &w = workspace();
    double cpu = 0, peak = 0;
    int runs = 0;
    for (auto _ : state) {
        ChildCost c = run_tool({"encrypt", "-k", w.dir + "/k_public.key", w.input[which]}, "/dev/null");
        if (!c.ok)
            state.SkipWithError("zazurade encrypt failed");
        cpu += c.cpu_seconds;
        peak = std::max(peak, c.peak_mib);
        ++runs;
    }
    report(state, cpu, peak, runs);
}

void cli_decrypt(benchmark::State &state)
{
    Workspace &w = workspace();
    // Untimed setup: the 1 MiB file is encrypted into text1m, which the loop then decrypts.
    // Without that text there is nothing to measure, so a failure ends the benchmark here.
    if (!run_tool({"encrypt", "-k", w.dir + "/k_public.key", w.input[0]}, w.text1m).ok) {
        state.SkipWithError("zazurade encrypt failed");
        return;
    }
    double cpu = 0, peak = 0;
    int runs = 0;
    for (auto _ : state) {
        ChildCost c = run_tool({"decrypt", "-k", w.dir + "/k_private.key", w.text1m}, "/dev/null");
        if (!c.ok)
            state.SkipWithError("zazurade decrypt failed");
        cpu += c.cpu_seconds;
        peak = std::max(peak, c.peak_mib);
        ++runs;
    }
    report(state, cpu, peak, runs);
}

struct CtxFree {
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// The context is set up once and reused for every block. The padding mode comes first because
// OpenSSL accepts an OAEP digest only in that mode. With SHA-256 the padding takes 2 * 32 + 2 = 66
// bytes, which leaves 190 of the 256 bytes of a 2048-bit block for data.
Ctx oaep_ctx(EVP_PKEY *key, bool encrypt)
{
    Ctx c(EVP_PKEY_CTX_new(key, nullptr));
    if (encrypt ? EVP_PKEY_encrypt_init(c.get()) : EVP_PKEY_decrypt_init(c.get())) {
        EVP_PKEY_CTX_set_rsa_padding(c.get(), RSA_PKCS1_OAEP_PADDING);
        EVP_PKEY_CTX_set_rsa_oaep_md(c.get(), EVP_sha256());
        EVP_PKEY_CTX_set_rsa_mgf1_md(c.get(), EVP_sha256());
    }
    return c;
}

std::string read_all(const std::string &path)
{
    std::string s;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return s;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    std::fclose(f);
    return s;
}

// The same work in OpenSSL: the file read, OAEP per 190-byte block, the blocks in base64.
void openssl_encrypt(benchmark::State &state, int which)
{
    Workspace &w = workspace();
    Ctx enc = oaep_ctx(w.key.pkey.get(), true);
    for (auto _ : state) {
        // Read inside the loop because the tool's run includes reading its input too.
        const std::string data = read_all(w.input[which]);
        std::string blocks;
        unsigned char ct[256];
        for (size_t at = 0; at < data.size(); at += 190) {
            // Holds the room in ct before the call and the bytes written after it, so it is set
            // again for each block.
            size_t n = sizeof ct;
            if (EVP_PKEY_encrypt(enc.get(), ct, &n,
                                 reinterpret_cast<const unsigned char *>(data.data()) + at,
                                 std::min<size_t>(190, data.size() - at)) <= 0)
                state.SkipWithError("openssl encrypt failed");
            blocks.append(reinterpret_cast<char *>(ct), n);
        }
        // Every started group of 3 bytes gives 4 characters, and the extra byte is for the NUL
        // that EVP_EncodeBlock adds. For 1 MiB, 5519 blocks of 256 bytes are 1412864 bytes, which
        // make 470955 groups and 1883820 characters.
        std::string text(4 * ((blocks.size() + 2) / 3) + 1, '\0');
        EVP_EncodeBlock(reinterpret_cast<unsigned char *>(text.data()),
                        reinterpret_cast<const unsigned char *>(blocks.data()), static_cast<int>(blocks.size()));
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (which ? 100 << 20 : 1 << 20));
}

void openssl_decrypt(benchmark::State &state)
{
    Workspace &w = workspace();
    Ctx enc = oaep_ctx(w.key.pkey.get(), true), dec = oaep_ctx(w.key.pkey.get(), false);
    const std::string data = read_all(w.input[0]);
    std::string blocks;
    unsigned char ct[256];
    for (size_t at = 0; at < data.size(); at += 190) {
        size_t n = sizeof ct;
        EVP_PKEY_encrypt(enc.get(), ct, &n, reinterpret_cast<const unsigned char *>(data.data()) + at,
                         std::min<size_t>(190, data.size() - at));
        blocks.append(reinterpret_cast<char *>(ct), n);
    }
    std::string text(4 * ((blocks.size() + 2) / 3) + 1, '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(text.data()),
                                    reinterpret_cast<const unsigned char *>(blocks.data()),
                                    static_cast<int>(blocks.size()));
    for (auto _ : state) {
        std::string raw(3 * (static_cast<size_t>(len) / 4), '\0');
        EVP_DecodeBlock(reinterpret_cast<unsigned char *>(raw.data()),
                        reinterpret_cast<const unsigned char *>(text.data()), len);
        std::string plain;
        unsigned char pt[256];
        // Base64 padding decodes to zero bytes here, so raw can end in bytes that belong to no
        // block, and only whole blocks are taken. The 1883820 characters of the 1 MiB case give
        // 1412865 bytes: 5519 blocks and 1 byte that is passed over.
        for (size_t at = 0; at + 256 <= raw.size(); at += 256) {
            size_t m = sizeof pt;
            if (EVP_PKEY_decrypt(dec.get(), pt, &m, reinterpret_cast<unsigned char *>(raw.data()) + at, 256) <= 0)
                state.SkipWithError("openssl decrypt failed");
            plain.append(reinterpret_cast<char *>(pt), m);
        }
        if (plain != data)
            state.SkipWithError("openssl decrypt differs");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}

// Each run takes seconds: a single timed run on each side.
void one_run(benchmark::internal::Benchmark *b)
{
    b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);
}

} // namespace

// The last argument is the index into the input files. The two names of a pair differ only after
// the slash.
BENCHMARK_CAPTURE(cli_encrypt, 1m, 0)->Name("cli_encrypt_1MiB/ours")->Apply(one_run);
BENCHMARK_CAPTURE(openssl_encrypt, 1m, 0)->Name("cli_encrypt_1MiB/openssl")->Apply(one_run);
BENCHMARK_CAPTURE(cli_encrypt, 100m, 1)->Name("cli_encrypt_100MiB/ours")->Apply(one_run);
BENCHMARK_CAPTURE(openssl_encrypt, 100m, 1)->Name("cli_encrypt_100MiB/openssl")->Apply(one_run);
BENCHMARK(cli_decrypt)->Name("cli_decrypt_1MiB/ours")->Apply(one_run);
BENCHMARK(openssl_decrypt)->Name("cli_decrypt_1MiB/openssl")->Apply(one_run);
