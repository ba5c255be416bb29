// Key file reading and key text loading with arbitrary contents, followed by what a script
// would do next with whatever was loaded: build the missing record, read the texts back and
// write the key files again. Every step must end in one of its documented statuses.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_util.h"
#include "norva.h"

namespace {

using fuzz::one_of;

const std::initializer_list<int> kReadStatuses = {
    NRV_OK, NRVERR_INVALID_KEY, NRVERR_KEYSIZE_MISMATCH_ENV, NRV_STATUS_NOMEM, NRVERR_FILE_NOT_FOUND};

struct Env {
    NRVENV *e;
    explicit Env(int bits)
    {
        int status = -1;
        e = nrv_create_env(bits, 0, &status);
        fuzz::check(e != nullptr && status == NRV_OK, "environment");
    }
    ~Env() { nrv_delete_env(e); }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::enter_scratch_dir();
    // The private-key builder reports engine errors on standard output.
    if (!std::freopen("/dev/null", "w", stdout))
        fuzz::fail("redirecting stdout");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    static constexpr int kSizes[] = {784, 1024, 1056, 2048};
    Env env(kSizes[in.ConsumeIntegralInRange<int>(0, 3)]);
    const int mode = in.ConsumeIntegralInRange<int>(0, 4);
    const std::string first = in.ConsumeRandomLengthString(2200);
    const std::string second = in.ConsumeRemainingBytesAsString();

    int status = -1;
    switch (mode) {
    case 0: // a public key file
        fuzz::check(fuzz::write_file("k_public.key", first.data(), first.size()), "writing the file");
        status = nrv_read_public_key(env.e, "k_public.key");
        break;
    case 1: // a private key file
        fuzz::check(fuzz::write_file("k_private.key", first.data(), first.size()), "writing the file");
        status = nrv_read_private_key(env.e, "k_private.key");
        break;
    case 2:
        status = nrv_load_public_key(env.e, first.c_str());
        break;
    case 3:
        status = nrv_load_private_key(env.e, first.c_str(), second.c_str());
        break;
    default: // both halves, as texts
        status = nrv_load_private_key(env.e, first.c_str(), second.c_str());
        fuzz::check(one_of(status, kReadStatuses), "private load status");
        status = nrv_load_public_key(env.e, second.c_str());
        break;
    }
    fuzz::check(one_of(status, kReadStatuses), "read or load status");

    status = nrv_parse_keypair(env.e);
    const bool parsed_pair = status == NRV_OK;
    fuzz::check(one_of(status, {NRV_OK, NRVERR_INVALID_KEY, NRVERR_ALREADY_LOADED, NRV_STATUS_NOMEM,
                                NRVERR_ENV_NOT_READY}),
                "parse status");

    static char p[NRVPAR_MAX_PATH], q[NRVPAR_MAX_PATH], n[NRVPAR_MAX_PATH];
    status = nrv_get_keypair(env.e, p, q, n);
    fuzz::check(one_of(status, {NRV_OK, NRVERR_NOT_AVAILABLE, NRVERR_INPUT_TOO_BIG, NRVERR_MEMORY}),
                "get status");
    if (status == NRV_OK)
        fuzz::check(std::strlen(p) < sizeof p && std::strlen(q) < sizeof q && std::strlen(n) < sizeof n,
                    "key texts fit their areas");

    // Whatever keys came out of that, the stream codec refuses or round-trips with them.
    for (int dir : {0, 1}) {
        nrv_set_rsa_dir(env.e, dir);
        static const char message[] = "a short message";
        const int mlen = sizeof message - 1;
        // Areas of exactly the promised size, so an overrun is caught.
        const size_t need = nrv_exd_bstream_size(env.e, message, mlen, NRVPAR_ENCRYPT);
        auto text = std::make_unique<char[]>(need ? need : 1);
        int len = 0;
        status = nrv_exd_bstream(env.e, message, mlen, text.get(), &len, NRVPAR_ENCRYPT);
        fuzz::check(one_of(status, {NRV_OK, NRVERR_INVALID_ENV, NRVERR_INVALID_KEYLEN, NRVERR_KEYS_NOT_LOADED,
                                    NRVERR_OPERATION_FAILED, NRV_STATUS_NOMEM}),
                    "encryption status");
        if (status == NRV_OK && nrv_keys_loaded(env.e) == 3 && parsed_pair) {
            const size_t back_need = nrv_exd_bstream_size(env.e, text.get(), len, NRVPAR_DECRYPT);
            auto back = std::make_unique<char[]>(back_need ? back_need : 1);
            int back_len = 0;
            status = nrv_exd_bstream(env.e, text.get(), len, back.get(), &back_len, NRVPAR_DECRYPT);
            fuzz::check(one_of(status, {NRV_OK, NRVERR_OPERATION_FAILED}), "decryption status");
        }
    }

    status = nrv_write_keypair(env.e, "w_private.key", "w_public.key");
    fuzz::check(one_of(status, {NRV_OK, NRVERR_NOT_AVAILABLE, NRVERR_INVALID_KEY, NRVERR_FILE_NOT_FOUND,
                                NRVERR_FILE_IO}),
                "write status");
    status = nrv_write_keypair_carr(env.e, "w_private.c", "w_public.c");
    fuzz::check(one_of(status, {NRV_OK, NRVERR_NOT_AVAILABLE, NRVERR_INVALID_KEY, NRVERR_UNABLE_TO_OPEN_FILE,
                                NRVERR_FILE_IO, NRVERR_MEMORY, NRV_STATUS_NOMEM}),
                "C export status");
    return 0;
}
