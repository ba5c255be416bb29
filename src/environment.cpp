// Environments: creation, release and the key context they own.
#include "environment.h"

#include <cstdlib>
#include <ctime>
#include <initializer_list>

#include "bignum/bignum.h"
#include "env_seed.h"
#include "norvausr/secure_wipe.h"
#include "rsa_key_records.h"

namespace {

void release_strong_rng(NRVENV *env)
{
    if (!env->strong_rng)
        return;
    nrv_secure_wipe(env->strong_rng, sizeof(STRONGRNG));
    std::free(env->strong_rng);
    env->strong_rng = nullptr;
}

// The time alone is guessable to within seconds, and this generator later draws fresh RSA keys
// and padding seeds, so operating-system entropy is mixed in; without it no generator is kept.
bool seed_strong_rng(STRONGRNG *rng, EnvDateTime dt)
{
    unsigned char material[kEnvSeedBytes];
    if (!env_seed_material(dt, material))
        return false;
    srng_seed(rng, kEnvSeedBytes, material, 0);
    nrv_secure_wipe(material, sizeof material);
    return true;
}

} // namespace

NRVENV *nrv_create_env(int keybits, int auxbits, int *status)
{
    int ignored;
    int &st = status ? *status : ignored;
    st = NRV_OK;
    if (auxbits <= 0)
        auxbits = kNrvDefaultAuxBits;

    auto *env = static_cast<NRVENV *>(std::calloc(1, sizeof(NRVENV)));
    if (!env) {
        st = NRV_STATUS_NOMEM;
        return nullptr;
    }
    const EnvDateTime dt = env_date_time(std::time(nullptr));

    env->strong_rng = static_cast<STRONGRNG *>(std::calloc(1, sizeof(STRONGRNG)));
    if (!env->strong_rng) {
        st = NRV_STATUS_NOMEM;
        return env;
    }
    if (!seed_strong_rng(env->strong_rng, dt)) {
        release_strong_rng(env);
        st = NRVERR_SYSTEM;
        return env;
    }
    st = nrv_keyctx_init(env, keybits, auxbits);
    return env;
}

int nrv_keyctx_init(NRVENV *env, int keybits, int auxbits)
{
    if (!env)
        return NRVERR_INVALID_NULL;
    if (keybits < kNrvMinKeyBits)
        return NRVERR_SHORT_KEY;
    if (env->keybits > 0 || env->bnctx)
        nrv_keyctx_release(env);

    env->auxbits = auxbits;
    env->keybits = keybits;
    env->keywords = (keybits - 1) / 32 + 1;
    env->bnctx = bnum_ctx_create(env->keywords, 0);
    if (env->bnctx) {
        env->num_n = bnum_new(env->bnctx, 0);
        env->num_p = bnum_new(env->bnctx, 0);
        env->num_q = bnum_new(env->bnctx, 0);
    }
    if (!env->num_n || !env->num_p || !env->num_q) {
        nrv_keyctx_release(env);
        return NRV_STATUS_NOMEM;
    }
    return NRV_OK;
}

void nrv_keyctx_release(NRVENV *env)
{
    if (!env)
        return;
    rsa_privkey_delete(env->rsa_priv);
    env->rsa_priv = nullptr;
    rsa_pubkey_delete(env->rsa_pub);
    env->rsa_pub = nullptr;
    for (BNUM **num : {&env->num_n, &env->num_p, &env->num_q}) {
        bnum_free(*num);
        *num = nullptr;
    }
    if (env->bnctx) {
        bnum_ctx_release(env->bnctx);
        env->bnctx = nullptr;
    }
    env->keybits = 0;
    env->keywords = 0;
}

int nrv_delete_env(NRVENV *env)
{
    if (!env)
        return NRV_OK;
    nrv_keyctx_release(env);
    release_strong_rng(env);
    nrv_secure_wipe(env, sizeof(NRVENV));
    std::free(env);
    return NRV_OK;
}

int nrv_free_env(NRVENV **penv)
{
    if (!penv)
        return NRV_OK;
    if (*penv) {
        nrv_delete_env(*penv);
        *penv = nullptr;
    }
    return NRV_OK;
}
