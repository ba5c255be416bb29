// The standard key reader (PEM armour, DER, the key structures, the RSA and P-256 importers) on
// arbitrary input. Every call ends in a documented status; a refused key changes nothing (the
// environment keeps its key, no .ecs file appears); an accepted key exports and imports again
// to the same key.
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "environment.h"
#include "rsa_key_records.h"
#include "fuzz_util.h"
#include "keyformat/der.h"
#include "keyformat/pem.h"
#include "norva.h"

namespace {

using fuzz::one_of;

const std::initializer_list<int> kReaderStatuses = {
    NRV_OK, NRVERR_INVALID_INPUT, NRVERR_NOT_SUPPORTED, NRVERR_INPUT_TOO_BIG, NRVERR_INVALID_NULL};
const std::initializer_list<int> kImportStatuses = {
    NRV_OK, NRVERR_INVALID_INPUT, NRVERR_NOT_SUPPORTED, NRVERR_INPUT_TOO_BIG, NRVERR_INVALID_NULL,
    NRVERR_INVALID_KEY, NRVERR_SHORT_KEY, NRVERR_INVALID_KEYLEN, NRVERR_MEMORY, NRV_STATUS_NOMEM};

NRVENV *g_env = nullptr;
std::vector<unsigned char> g_original; // the environment's own key, PKCS#8 DER

std::vector<unsigned char> export_key(NRVENV *env, int which, int flags)
{
    int need = 0;
    fuzz::check(nrv_export_rsa_key(env, which, flags, nullptr, &need) == NRV_OK, "export size");
    std::vector<unsigned char> out(static_cast<size_t>(need));
    int len = need;
    fuzz::check(nrv_export_rsa_key(env, which, flags, out.data(), &len) == NRV_OK && len == need,
                "export");
    return out;
}

std::string state(NRVENV *env)
{
    std::string s = std::to_string(nrv_keys_loaded(env)) + "/" + std::to_string(env->keybits);
    if (env->rsa_pub)
        s.append(reinterpret_cast<const char *>(env->rsa_pub->n.bytes), static_cast<size_t>(env->rsa_pub->n.length));
    if (env->rsa_priv)
        s.append(reinterpret_cast<const char *>(env->rsa_priv->p.bytes), static_cast<size_t>(env->rsa_priv->p.length));
    return s;
}

bool exists(const char *name)
{
    std::FILE *f = std::fopen(name, "r");
    if (f)
        std::fclose(f);
    return f != nullptr;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::enter_scratch_dir();
    if (!std::freopen("/dev/null", "w", stdout))
        fuzz::fail("redirecting stdout");
    int status = -1;
    g_env = nrv_create_env(1024, 0, &status);
    fuzz::check(g_env && status == NRV_OK && nrv_new_keypair(g_env, 1024) == NRV_OK, "environment");
    g_original = export_key(g_env, NRVPAR_PRIVKEY, NRVPAR_KEY_DER);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static constexpr int kFlags[] = {0, NRVPAR_KEY_PEM, NRVPAR_KEY_DER, 0};
    const int flags = kFlags[data[0] & 3];
    const bool try_ec = (data[0] & 4) != 0;
    ++data;
    --size;
    const int len = static_cast<int>(size);

    // The layers on their own.
    der::well_formed(der::Bytes(data, size));
    std::vector<std::uint8_t> area(size * 3 / 4 + 3);
    char label[pem::kMaxLabel + 1];
    std::size_t n = 0;
    if (pem::decode(der::Bytes(data, size), label, area.data(), n) == pem::Result::ok)
        fuzz::check(n <= area.size() && label[0] != '\0', "PEM decode size");

    int alg = 0, which = 0, bits = 0;
    fuzz::check(one_of(nrv_identify_key(data, len, flags, &alg, &which, &bits), kReaderStatuses),
                "identify status");

    const std::string before = state(g_env);
    which = 0;
    const int st = nrv_import_rsa_key(g_env, data, len, flags, &which);
    fuzz::check(one_of(st, kImportStatuses), "RSA import status");
    if (st != NRV_OK) {
        fuzz::check(state(g_env) == before, "a refused RSA key changed the environment");
    } else {
        // What was taken goes out and in again unchanged, in every form.
        for (int f : {0, NRVPAR_KEY_DER, NRVPAR_KEY_TRADITIONAL, NRVPAR_KEY_TRADITIONAL | NRVPAR_KEY_DER}) {
            const std::vector<unsigned char> out = export_key(g_env, which, f);
            const std::string held = state(g_env);
            fuzz::check(nrv_import_rsa_key(g_env, out.data(), static_cast<int>(out.size()), 0, nullptr) == NRV_OK,
                        "re-import of an exported key");
            fuzz::check(export_key(g_env, which, f) == out, "export after re-import differs");
            fuzz::check(state(g_env) == held, "re-import changed the key");
        }
        fuzz::check(nrv_import_rsa_key(g_env, g_original.data(), static_cast<int>(g_original.size()),
                                       NRVPAR_KEY_DER, nullptr) == NRV_OK,
                    "restoring the environment's key");
    }

    if (try_ec) {
        const int es = nrv_import_ec_key(data, len, flags, &which);
        fuzz::check(one_of(es, kImportStatuses), "EC import status");
        if (es != NRV_OK) {
            fuzz::check(!exists("usr_public.ecs") && !exists("usr_private.ecs"), "a refused EC key left a file");
        } else {
            int need = 0;
            const char *file = which == NRVPAR_PRIVKEY ? "usr_private.ecs" : "usr_public.ecs";
            fuzz::check(nrv_export_key_file(file, 0, nullptr, &need) == NRV_OK, "EC export of an imported key");
            std::remove("usr_public.ecs");
            std::remove("usr_private.ecs");
        }
    }
    return 0;
}
