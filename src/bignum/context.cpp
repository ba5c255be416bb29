// Engine context: creation, release, the error convention, allocation and routine bookkeeping.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "bignum/bignum_internal.h"
#include "norvausr/secure_wipe.h"

namespace {

constexpr int WORKSPACE_SLOTS = 28;

// Workspace slot of every number carved at creation (ws0, ws5, ws6, ws7 and the shifted modulus
// take two slots each; slots 20 and 27 stay empty).
constexpr int WS_SLOT[BNUM_WORKSPACE_NUMBERS] = {0, 2, 3, 4, 5, 6, 8, 10, 12, 13, 14, 15, 16, 17, 18, 19};
constexpr int MODULUS_SLOT = 21, SHIFTED_MODULUS_SLOT = 22, CURVE_A_SLOT = 24, CURVE_B_SLOT = 25,
              ONE_SLOT = 26;

// Fixed content of a never-seeded generator: two starting words and the additive constant.
constexpr uint32_t RAND_START0 = 0x6A09E667u, RAND_START1 = 0xBB67AE85u, RAND_STEP = 0x3C6EF372u;

void tracking_hook(BNUMCTX *, int) {}

BNUM *carve(uint32_t *area, size_t slot_words, int slot)
{
    uint32_t *start = area + static_cast<size_t>(slot) * slot_words;
    BNUM *x = reinterpret_cast<BNUM *>(start);
    x->len = 0;
    x->digits = start + BNUM_HEAD_WORDS;
    return x;
}

// Digits per word for each supported creation base; 0 marks an unsupported one.
unsigned digits_per_word(unsigned base)
{
    switch (base) {
    case 0: return 1;
    case 2: return 32;
    case 4: return 16;
    case 16: return 8;
    case 256: return 4;
    case 65536: return 2;
    default: return 0;
    }
}

} // namespace

namespace bn {

std::size_t scratch_region_limbs(int capacity)
{
    return limbs_for(2 * static_cast<std::size_t>(capacity) + 2) + 4;
}

std::size_t scratch_total_limbs(int capacity)
{
    std::size_t a = scratch_region_limbs(capacity);
    return 3 * a + (a + 2) + mul_scratch(a);
}

Scratch scratch(BNUMCTX *ctx)
{
    std::size_t a = scratch_region_limbs(ctx->capacity);
    limb *base = static_cast<limb *>(ctx->limbs);
    return Scratch{base, base + a, base + 2 * a, base + 3 * a + 2, base + 4 * a + 2, a};
}

} // namespace bn

extern "C" {

void bnum_error(BNUMCTX *ctx, int n)
{
    // Only the first error is kept: later ones are consequences of it.
    if (ctx != nullptr && ctx->error_control && ctx->ERNUM == 0)
        ctx->ERNUM = n;
}

void *bnum_alloc(BNUMCTX *ctx, size_t bytes)
{
    if (ctx != nullptr && ctx->ERNUM != 0)
        return nullptr;
    void *p = std::calloc(1, bytes ? bytes : 1);
    if (p == nullptr)
        bnum_error(ctx, BNUM_ERR_NOMEM);
    return p;
}

void bnum_release_mem(void *p, size_t bytes)
{
    if (p == nullptr)
        return;
    nrv_secure_wipe(p, bytes);
    std::free(p);
}

void bnum_enter(BNUMCTX *ctx, int routine)
{
    if (ctx == nullptr)
        return;
    ++ctx->depth;
    if (ctx->depth > 0 && ctx->depth < BNUM_TRACE_LEVELS)
        ctx->trace[ctx->depth] = routine;
    if (ctx->trace_enabled)
        tracking_hook(ctx, routine);
}

void bnum_leave(BNUMCTX *ctx)
{
    if (ctx != nullptr)
        --ctx->depth;
}

BNUMCTX *bnum_ctx_create(int digits, int base)
{
    BNUMCTX *ctx = static_cast<BNUMCTX *>(std::calloc(1, sizeof(BNUMCTX)));
    if (ctx == nullptr)
        return nullptr;
    ctx->depth = 1;
    ctx->trace[1] = bn::R_CTX_CREATE;
    ctx->error_control = 1;
    ctx->callback = nullptr;
    ctx->coord_mode = 0;

    unsigned ubase = static_cast<unsigned>(base);
    unsigned dpw = digits_per_word(ubase);
    if (ubase == 1 || ubase > 0x80000000u || dpw == 0) {
        bnum_error(ctx, BNUM_ERR_BASE);
        ctx->depth = 0;
        return ctx;
    }
    ctx->base = 0;
    ctx->digit_base = ubase;
    ctx->digits_per_word = dpw;
    ctx->bits_per_word = 32;
    ctx->base_pow2 = 0;

    long long words = digits > 0 ? (static_cast<long long>(digits) - 1) / dpw + 1
                                 : 1 - (8 * static_cast<long long>(digits) + 1) / 32;
    if (words < 1)
        words = 1;
    long long capacity = words + 1;
    ctx->capacity = capacity > INT_MAX ? INT_MAX : static_cast<int>(capacity);

    ctx->check_overflow = 1;
    ctx->io_base = 10;
    ctx->ERNUM = 0;
    ctx->prime_rounds = 6;
    ctx->mont_flag = 1;
    ctx->input_length = 0;
    ctx->trace_enabled = 0;
    ctx->io_bufsize = BNUM_IO_BUFSIZE;
    ctx->small_primes = nullptr;
    ctx->io_buffer = static_cast<char *>(bnum_alloc(ctx, BNUM_IO_BUFSIZE + 1));

    ctx->rand_state[0] = RAND_START0;
    ctx->rand_state[1] = RAND_START1;
    for (int i = 2; i < BNUM_RAND_WORDS; ++i)
        ctx->rand_state[i] = ctx->rand_state[i - 2] + ctx->rand_state[i - 1] + RAND_STEP;
    ctx->rand_index = BNUM_RAND_WORDS;
    ctx->rand_borrow = 0;

    if (2 * capacity + 1 > 0xFFFF) {
        bnum_error(ctx, BNUM_ERR_TOOBIG);
        ctx->depth = 0;
        return ctx;
    }

    // Slots are sized for double-length numbers as the layout asks; the integer routines' limb
    // scratch follows in the same allocation.
    size_t slot_words = BNUM_SLOT_WORDS(ctx->capacity);
    size_t big_slot_words = BNUM_SLOT_WORDS(2 * ctx->capacity + 1);
    size_t ws_bytes = WORKSPACE_SLOTS * big_slot_words * 4 + 4;
    ws_bytes = (ws_bytes + sizeof(bn::limb) - 1) / sizeof(bn::limb) * sizeof(bn::limb);
    size_t limbs = bn::scratch_total_limbs(ctx->capacity);
    size_t total = ws_bytes + limbs * sizeof(bn::limb);
    ctx->workspace = static_cast<uint32_t *>(bnum_alloc(ctx, total));
    if (ctx->workspace == nullptr) {
        ctx->depth = 0;
        return ctx;
    }
    ctx->workspace_bytes = total;
    ctx->limbs = reinterpret_cast<unsigned char *>(ctx->workspace) + ws_bytes;
    ctx->limbs_count = limbs;
    ctx->active = 1;

    for (int i = 0; i < BNUM_WORKSPACE_NUMBERS; ++i)
        ctx->ws[i] = carve(ctx->workspace, slot_words, WS_SLOT[i]);
    ctx->modulus = carve(ctx->workspace, slot_words, MODULUS_SLOT);
    ctx->shifted_modulus = carve(ctx->workspace, slot_words, SHIFTED_MODULUS_SLOT);
    ctx->curve_a = carve(ctx->workspace, slot_words, CURVE_A_SLOT);
    ctx->curve_b = carve(ctx->workspace, slot_words, CURVE_B_SLOT);
    ctx->one = carve(ctx->workspace, slot_words, ONE_SLOT);

    ctx->depth = 0;
    return ctx;
}

void bnum_ctx_release(BNUMCTX *ctx)
{
    if (ctx == nullptr)
        return;
    ctx->error_control = 0;
    ctx->active = 0;
    bnum_release_mem(ctx->workspace, ctx->workspace_bytes);
    ctx->workspace = nullptr;
    nrv_secure_wipe(ctx->rand_state, sizeof ctx->rand_state);
    bnum_release_mem(ctx->io_buffer, BNUM_IO_BUFSIZE + 1);
    if (ctx->small_primes != nullptr) {
        size_t n = 0;
        while (ctx->small_primes[n] != 0)
            ++n;
        bnum_release_mem(ctx->small_primes, (n + 1) * sizeof(int));
    }
    nrv_secure_wipe(ctx, sizeof *ctx);
    std::free(ctx);
}

void bnum_set_callback(BNUMCTX *ctx, BNUM_CALLBACK fn)
{
    if (ctx == nullptr)
        return;
    bn::BnumTrace trace(ctx, bn::R_CALLBACK);
    if (!ctx->active) {
        bnum_error(ctx, BNUM_ERR_INACTIVE);
        return;
    }
    ctx->callback = fn;
}

} // extern "C"
