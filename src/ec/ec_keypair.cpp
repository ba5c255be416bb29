// P-256 domain creation and the EC key pair command.
#include "ec/ec_keypair.h"

#include <cstdlib>

#include "ct/ct_util.h"
#include "ec/ec_keyfiles.h"
#include "norva.h"
#include "norvausr/os_entropy.h"
#include "norvausr/secure_wipe.h"

namespace {

// NIST P-256 (FIPS 186-4, SEC 2 secp256r1); a is -3.
const char *const kP256[EC_DOMAIN_TEXTS] = {
    "256",
    "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF",
    "-3",
    "5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B",
    "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551",
    "6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296",
    "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5",
};

constexpr int kSeedFillerBytes = EC_SEED_MATERIAL_BYTES - 4;

// The filler after the seed: any fixed sequence will do, it only has to be the same in every
// call. A small linear congruential sequence keeps it out of a literal table.
constexpr struct Filler {
    unsigned char b[kSeedFillerBytes];
    constexpr Filler() : b{}
    {
        unsigned x = 0x2545F491u;
        for (int i = 0; i < kSeedFillerBytes; i++) {
            x = x * 1103515245u + 12345u;
            b[i] = static_cast<unsigned char>(x >> 16);
        }
    }
} kFiller;

struct DomainGuard {
    ECDOMAIN *d;
    ~DomainGuard()
    {
        ec_domain_release(d);
        std::free(d);
    }
};

} // namespace

ECDOMAIN *ec_p256_domain_create(int bits, int *size, int *status)
{
    int dummy_size, dummy_status;
    if (size == nullptr)
        size = &dummy_size;
    if (status == nullptr)
        status = &dummy_status;
    *size = 0;
    if (bits != 256) {
        *status = NRVERR_SHORT_KEY;
        return nullptr;
    }
    auto *domain = static_cast<ECDOMAIN *>(std::calloc(1, sizeof(ECDOMAIN)));
    if (domain == nullptr) {
        *status = NRV_STATUS_NOMEM;
        return nullptr;
    }
    *size = ec_domain_init(domain, kP256, 0);
    if (*size < 0) {
        *status = *size == NRV_INTERNAL_NOMEM ? NRVERR_MEMORY : NRVERR_INVALID_DOMAIN;
        return domain;
    }
    const int v = ec_domain_validate(nullptr, domain);
    *status = v == 0 ? NRV_OK : v == NRV_INTERNAL_NOMEM ? NRVERR_MEMORY : NRVERR_INVALID_DOMAIN;
    return domain;
}

int ec_seed_material(int seed, BYTEBUF *material)
{
    if (material == nullptr || material->bytes == nullptr ||
        material->capacity < EC_SEED_MATERIAL_BYTES)
        return 0;
    bytebuf_clear(material);
    if (seed <= 0) {
        if (!nrv_os_entropy(material->bytes, EC_SEED_MATERIAL_BYTES))
            return 0;
        // The private key is made from these bytes: secret for the timing check.
        CT_SECRET(material->bytes, EC_SEED_MATERIAL_BYTES);
        material->length = EC_SEED_MATERIAL_BYTES;
        return 1;
    }
    const auto s = static_cast<unsigned>(seed);
    for (int i = 0; i < 4; i++)
        material->bytes[i] = static_cast<unsigned char>(s >> (8 * i));
    material->length = 4;
    bytebuf_append_bytes(kFiller.b, kSeedFillerBytes, material);
    return 1;
}

int nrv_gen_keypair_ecp(int size, int seed)
{
    (void)size; // always P-256
    int field = 0, status = NRV_OK;
    ECDOMAIN *domain = ec_p256_domain_create(256, &field, &status);
    if (domain == nullptr)
        return status;
    DomainGuard guard{domain};
    if (status != NRV_OK)
        return status;

    ScopedBytebuf priv, pub, material;
    if (!priv.init(field) || !pub.init(2 * field + 1) || !material.init(EC_SEED_MATERIAL_BYTES))
        return NRV_STATUS_NOMEM;
    if (!ec_seed_material(seed, &material.b))
        return NRVERR_SYSTEM;

    STRONGRNG rng{};
    bytebuf_seed_generator(&rng, &material.b);
    bytebuf_free(&material.b);
    ec_keypair_generate(nullptr, domain, &rng, &priv.b, 1, &pub.b);
    nrv_secure_wipe(&rng, sizeof rng);

    if (ec_public_key_validate(nullptr, domain, 1, &pub.b) != 0)
        return NRVERR_INVALID_KEY;
    return ec_write_key_files(&pub.b, &priv.b);
}
