// The P-256 key generation's s*G with the scalar marked secret, on each P-256 kernel this
// machine runs as memcheck sees it: no branch or address may depend on s, and the point must
// be the general multiplication's.
#include <cstring>

#include "ec/ec_base_mul.h"
#include "ec/ec_formulas.h"
#include "ct/limbs_adx.h"
#include "ct_check.h"

namespace {

const char *const kTexts[] = {
    "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF",
    "5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B",
    "6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296",
    "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5",
};

int check_kernel(ec::Kernel kernel, const char *name)
{
    ec::force_kernel(kernel);
    BNUMCTX *ctx = bnum_ctx_create(8, 0);
    ctx->io_base = 16;
    BNUM *p = bnum_new(ctx, 0), *a = bnum_new(ctx, 0), *b = bnum_new(ctx, 0);
    BNUM *gx = bnum_new(ctx, 0), *gy = bnum_new(ctx, 0), *s = bnum_new(ctx, 0);
    bnum_from_text(ctx, p, kTexts[0]);
    bnum_from_text(ctx, b, kTexts[1]);
    bnum_from_text(ctx, gx, kTexts[2]);
    bnum_from_text(ctx, gy, kTexts[3]);
    bnum_sub_int(ctx, p, 3, a);
    bnum_ec_curve_init(ctx, a, b, p, 0);
    ECPOINT *G = bnum_ec_point_new(ctx), *R = bnum_ec_point_new(ctx), *W = bnum_ec_point_new(ctx);
    ct_require(bnum_ec_point_set(ctx, gx, gy, 0, G) == 1, "base point");
    int runs = 0;
    unsigned long long x = 0x2545F4914F6CDD1Dull;
    for (int round = 0; round < 4; round++) {
        unsigned char bytes[32];
        for (auto &c : bytes) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            c = static_cast<unsigned char>(x >> 56);
        }
        bytes[0] &= 0x7F; // below the order
        bnum_from_bytes(ctx, 32, bytes, s);
        ct_require((s->len & BNUM_LEN_MASK) == 8, "eight-word scalar");
        ct_secret(s->digits, 8 * sizeof(uint32_t));
        const int served = ec_p256_base_mul_ct(ctx, s, G, R);
        ct_public(s->digits, 8 * sizeof(uint32_t));
        ct_require(served == 1, "the routine served the call");
        ec_general_point_mul(ctx, s, G, W);
        bnum_ec_point_normalise(ctx, W);
        ct_require(R->marker == EC_NORMALISED && bnum_compare(R->X, W->X) == 0 &&
                       bnum_compare(R->Y, W->Y) == 0,
                   "s*G equals the general multiplication's");
        runs++;
    }
    std::printf("  kernel %s: %d scalars\n", name, runs);
    ct_require(ctx->ERNUM == 0, "no engine error");
    for (ECPOINT *P : {G, R, W})
        bnum_ec_point_free(P);
    for (BNUM *n : {p, a, b, gx, gy, s})
        bnum_free(n);
    bnum_ctx_release(ctx);
    ec::force_kernel_off();
    return runs;
}

int leaky_control()
{
    volatile unsigned char secret = 7;
    ct_secret(const_cast<unsigned char *>(&secret), 1);
    if (secret == 7)
        std::puts("  control: branched on a secret");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--control") == 0)
        return leaky_control();
    check_kernel(ec::Kernel::p256, "p256");
#if defined(FE256_ADX) && defined(BN_ADX_KERNELS)
    if (bn::adx::available)
        check_kernel(ec::Kernel::p256_adx, "p256_adx");
#endif
    return 0;
}
