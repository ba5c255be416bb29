// The byte-stream codec over several threads: nrv_exd_bstream_threads.
//
// The blocks of a stream are independent, so each environment takes one contiguous run of them
// on a thread of its own. Decrypted blocks land at their place in a layout of M bytes per block
// and are closed up afterwards, so the result is byte for byte what one environment gives.
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "bytebuf.h"
#include "norvausr/secure_wipe.h"
#include "rsa/rsa_block.h"
#include "rsa/rsa_stream.h"

namespace {

constexpr int kMaxThreads = 256;

// Zero when the two byte strings are equal; the bytes are key material, so every byte is read.
unsigned differs(const BYTEBUF &a, const BYTEBUF &b)
{
    if (a.length != b.length)
        return 1;
    unsigned char acc = 0;
    for (int i = 0; i < a.length; i++)
        acc |= static_cast<unsigned char>(a.bytes[i] ^ b.bytes[i]);
    return acc;
}

// Whether env holds the same key, key size and direction as first: the threads must compute
// what first alone would.
bool same_key(const NRVENV *first, const NRVENV *env)
{
    if (env->keybits != first->keybits || (env->rsa_dir != 0) != (first->rsa_dir != 0) ||
        !env->rsa_pub != !first->rsa_pub || !env->rsa_priv != !first->rsa_priv)
        return false;
    unsigned d = 0;
    if (env->rsa_pub)
        d |= differs(env->rsa_pub->n, first->rsa_pub->n);
    if (env->rsa_priv)
        d |= differs(env->rsa_priv->p, first->rsa_priv->p) | differs(env->rsa_priv->q, first->rsa_priv->q);
    return d == 0;
}

// One thread's run of blocks: chunk input bytes each (the stream's last chunk may be shorter),
// results at out_step bytes per block until the run is closed up. Stops at its first failure.
struct Run {
    NRVENV *env;
    const unsigned char *in;
    int len;          // input bytes of the run
    int chunk;        // input bytes per block
    unsigned char *out;
    int out_step;     // output bytes reserved per block
    bool encrypt;
    int status = NRV_OK;
    int written = 0;  // output bytes of the blocks done before any failure, closed up
};

// A decrypted block holds M bytes or fewer; the run's first k blocks, kept at k * M, are moved
// together in place, front to back.
void close_up_run(Run &r, const int *lengths, int blocks)
{
    int to = 0;
    for (int k = 0; k < blocks; k++) {
        if (to != k * r.out_step)
            std::memmove(r.out + to, r.out + k * r.out_step, static_cast<size_t>(lengths[k]));
        to += lengths[k];
    }
    r.written = to;
}

// Runs the blocks of every run, the first on the calling thread, the others on threads of their
// own; a run whose thread cannot be started runs here afterwards.
void run_all(std::vector<Run> &runs, std::vector<std::vector<int>> &lengths)
{
    auto work = [&](size_t i) {
        Run &r = runs[i];
        std::vector<int> &len = lengths[i];
        int k = 0;
        for (int at = 0; at < r.len; at += r.chunk, k++) {
            RSABLOCK b{r.in + at, r.len - at < r.chunk ? r.len - at : r.chunk, r.out + k * r.out_step, 0};
            r.status = r.encrypt ? rsa_encrypt_checked_block(r.env, &b) : rsa_decrypt_checked_block(r.env, &b);
            if (r.status != NRV_OK)
                break;
            len[static_cast<size_t>(k)] = b.out_len;
        }
        close_up_run(r, len.data(), k);
    };
    std::vector<std::thread> threads;
    std::vector<size_t> here;
    threads.reserve(runs.size());
    for (size_t i = 1; i < runs.size(); i++) {
        try {
            threads.emplace_back(work, i);
        } catch (const std::system_error &) {
            here.push_back(i);
        }
    }
    work(0);
    for (size_t i : here)
        work(i);
    for (auto &t : threads)
        t.join();
}

// The block loop of nrv_exd_bstream over the environments: results joined at output, *out_len
// bytes before the first failing block, then a zero byte. output holds ceil(len / chunk) *
// (B or M) + 1 bytes; whatever a run wrote past the joined result is wiped, to the end.
int process_stream_threads(NRVENV *const *envs, int count, const unsigned char *input, int len,
                           unsigned char *output, int *out_len, bool encrypt)
{
    const RsaLayout lay = rsa_layout(envs[0]->keybits);
    const int chunk = encrypt ? lay.message : lay.block;
    const int step = encrypt ? lay.block : lay.message;
    const int blocks = (len + chunk - 1) / chunk;
    const int runs_wanted = count < blocks ? count : blocks;
    std::vector<Run> runs;
    std::vector<std::vector<int>> lengths;
    try {
        runs.reserve(static_cast<size_t>(runs_wanted));
        lengths.resize(static_cast<size_t>(runs_wanted));
        for (int t = 0; t < runs_wanted; t++) {
            // Run t takes blocks [t * blocks / runs, (t + 1) * blocks / runs).
            const int first = static_cast<int>(static_cast<int64_t>(t) * blocks / runs_wanted);
            const int end = static_cast<int>(static_cast<int64_t>(t + 1) * blocks / runs_wanted);
            const int in_at = first * chunk;
            const int in_end = end * chunk < len ? end * chunk : len;
            runs.push_back(Run{envs[t], input + in_at, in_end - in_at, chunk, output + first * step,
                               step, encrypt});
            lengths[static_cast<size_t>(t)].resize(static_cast<size_t>(end - first));
        }
    } catch (const std::bad_alloc &) {
        return NRV_STATUS_NOMEM;
    }
    run_all(runs, lengths);

    // Joined in order up to the first run that failed, which ends the result.
    int written = 0, status = NRV_OK;
    for (const Run &r : runs) {
        const unsigned char *from = r.out;
        if (output + written != from)
            std::memmove(output + written, from, static_cast<size_t>(r.written));
        written += r.written;
        if (r.status != NRV_OK) {
            status = r.status;
            break;
        }
    }
    // The area's last byte is the terminator's place when every block is full.
    const size_t area = static_cast<size_t>(blocks) * static_cast<size_t>(step) + 1;
    nrv_secure_wipe(output + written, area - static_cast<size_t>(written));
    *out_len = written;
    return status;
}

} // namespace

int nrv_exd_bstream_threads(NRVENV *const *envs, int count, const char *input, int input_len,
                            char *output, int *output_len, int mode)
{
    if (!envs)
        return NRVERR_INVALID_NULL;
    if (count < 1 || count > kMaxThreads)
        return NRVERR_INVALID_INPUT;
    for (int t = 0; t < count; t++)
        if (!envs[t])
            return NRVERR_INVALID_NULL;
    NRVENV *first = envs[0];
    if (first->keybits == 0 || (!first->rsa_priv && !first->rsa_pub))
        return NRVERR_INVALID_ENV;
    for (int t = 1; t < count; t++)
        if (!same_key(first, envs[t]))
            return NRVERR_INVALID_ENV;
    if (!input || !output || !output_len)
        return NRVERR_INVALID_NULL;
    const bool encrypt = mode == NRVPAR_ENCRYPT;
    const RsaLayout lay = rsa_layout(first->keybits);
    // One environment, a key that cannot run (34, 23, ...) or a stream of one block: exactly
    // nrv_exd_bstream, whose every rule then applies as it stands.
    if (count == 1 || lay.block == 0 || rsa_block_check(first, encrypt) != NRV_OK)
        return nrv_exd_bstream(first, input, input_len, output, output_len, mode);
    for (int t = 1; t < count; t++)
        if (rsa_block_check(envs[t], encrypt) != NRV_OK)
            return nrv_exd_bstream(first, input, input_len, output, output_len, mode);

    const size_t need = nrv_exd_bstream_size(first, input, input_len, mode);
    if (need == 0)
        return nrv_exd_bstream(first, input, input_len, output, output_len, mode);
    if (encrypt) {
        const int L = input_len > 0 ? input_len : 0;
        if (L == 0 || need >= static_cast<size_t>(INT32_MAX))
            return nrv_exd_bstream(first, input, input_len, output, output_len, mode);
        const int blocks = (L + lay.message - 1) / lay.message;
        ScopedBytebuf cipher;
        if (!cipher.init(blocks * lay.block + 1))
            return NRV_STATUS_NOMEM;
        int n = 0;
        const int status = process_stream_threads(envs, count, reinterpret_cast<const unsigned char *>(input),
                                                  L, cipher.b.bytes, &n, true);
        // Encoded whatever the outcome, as one environment does.
        int text_len = 0;
        nrv_b64_encode(cipher.b.bytes, n, output, &text_len);
        output[text_len] = 0;
        *output_len = text_len;
        return status;
    }
    const size_t decoded_size = nrv_b64_decode_size(input);
    if (decoded_size == 0 || decoded_size >= static_cast<size_t>(INT32_MAX))
        return nrv_exd_bstream(first, input, input_len, output, output_len, mode);
    ScopedBytebuf decoded;
    if (!decoded.init(static_cast<int>(decoded_size)))
        return NRV_STATUS_NOMEM;
    nrv_b64_decode(input, input_len, decoded.b.bytes, &decoded.b.length);
    return process_stream_threads(envs, count, decoded.b.bytes, decoded.b.length,
                                  reinterpret_cast<unsigned char *>(output), output_len, false);
}
