// The age header parser and the payload reader on hostile bytes. The last input byte picks the
// piece size and the mode: the whole input as a file (binary or armoured) for a fixed identity,
// or the input as the payload behind a valid header of a fixed file key, so that the chunk
// logic is reached without forging a MAC. Every call must end in success or a reason, never
// release more than it was given plus one chunk, and a success must be a real age file.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "norva.h"
#include "seal/age_header.h"
#include "seal/age_stanzas.h"

namespace {

const char kIdentity[] = "AGE-SECRET-KEY-1GFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPQ4EGAEX";
// Its recipient, for the seeds: age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwj

// A valid header (and its payload nonce) for a fixed file key, under an scrypt stanza of the
// cheapest work factor for the passphrase "fuzz": the payload behind it is the fuzzer's.
const std::string &fixed_header()
{
    static const std::string header = [] {
        const unsigned char file_key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        std::vector<AgeStanza> stanzas(1);
        fuzz::check(age_scrypt_wrap(reinterpret_cast<const unsigned char *>("fuzz"), 4, 1, file_key, stanzas[0]),
                    "scrypt stanza");
        return age_header_write(stanzas, file_key) + std::string(16, '\x07');
    }();
    return header;
}

int open_all(const std::string &file, size_t piece, bool pass)
{
    NRVOPEN *o = nrv_open_begin(nullptr);
    fuzz::check(o != nullptr, "open_begin");
    if (pass)
        fuzz::check(nrv_open_add_passphrase(o, "fuzz", 4, 1) == 0, "passphrase");
    else
        fuzz::check(nrv_open_add_identity(o, kIdentity) == 0, "identity");
    int st = 0;
    std::vector<unsigned char> out;
    size_t released = 0;
    for (size_t at = 0; at < file.size() && st == 0; at += piece) {
        const size_t n = file.size() - at < piece ? file.size() - at : piece;
        out.assign(n + NRVPAR_SEAL_CHUNK, 0);
        size_t len = out.size();
        st = nrv_open_update(o, reinterpret_cast<const unsigned char *>(file.data()) + at, n, out.data(), &len);
        if (st == 0) {
            fuzz::check(len <= out.size(), "update wrote past its area");
            released += len;
        }
    }
    if (st == 0) {
        out.assign(2 * NRVPAR_SEAL_CHUNK, 0);
        size_t len = out.size();
        st = nrv_open_final(o, out.data(), &len);
        if (st == 0)
            released += len;
    }
    fuzz::check(st == 0 || st == NRVERR_OPERATION_FAILED || st == NRV_STATUS_NOMEM, "status");
    fuzz::check(st == 0 || nrv_open_error(o)[0] != '\0', "a failure without a reason");
    fuzz::check(released <= file.size(), "more plaintext than input");
    nrv_open_free(o);
    return st;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const unsigned mode = data[size - 1];
    const size_t piece = 1 + (mode >> 1) * 97;
    const std::string body(reinterpret_cast<const char *>(data), size - 1);
    if (mode & 1)
        open_all(fixed_header() + body, piece, true);
    else
        open_all(body, piece, false);
    return 0;
}
