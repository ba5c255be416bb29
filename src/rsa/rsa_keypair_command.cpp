// The stand-alone key pair command: a key pair from a numeric seed, written as key files and C
// sources into a directory named after the key.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bignum/bnum_guard.h"
#include "environment.h"
#include "identifiers.h"
#include "norva.h"
#include "norvausr/dir_tree.h"
#include "norvausr/os_entropy.h"
#include "norvausr/secure_wipe.h"
#include "norvausr/wiped_buffer.h"
#include "rsa/rsa_c_source.h"
#include "rsa/rsa_keys.h"

namespace {

constexpr int kDefaultKeyBits = 2048;
constexpr int kSeedTextLength = 100;
constexpr int kNameLength = 12;
constexpr int kEntropyBytes = 64;
constexpr int kHexBase = 16;
// The longest key path: name "/" name "_private.key" and the terminator.
constexpr std::size_t kPathOverhead = 1 + sizeof "_private.key";

struct KeyPairGuard {
    RSAPUBKEY *pub = rsa_pubkey_new();
    RSAPRIVKEY *priv = rsa_privkey_new();
    KeyPairGuard() = default;
    KeyPairGuard(const KeyPairGuard &) = delete;
    KeyPairGuard &operator=(const KeyPairGuard &) = delete;
    ~KeyPairGuard()
    {
        rsa_pubkey_delete(pub);
        rsa_privkey_delete(priv);
    }
};

// A positive seed makes the whole key pair reproducible from the seed text. Any other seed
// would be guessable (the current second, or one fixed sequence for every negative seed), so
// the generator then starts from the operating system's entropy instead.
bool seed_generator(BNUMCTX *ctx, STRONGRNG *rng, int seed)
{
    if (seed > 0) {
        char text[kSeedTextLength + 1];
        random_text(ctx, seed, kSeedTextLength, kHexBase, text);
        srng_seed(rng, kSeedTextLength, reinterpret_cast<const unsigned char *>(text), 0);
        nrv_secure_wipe(text, sizeof text);
        return true;
    }
    unsigned char entropy[kEntropyBytes];
    const bool ok = nrv_os_entropy(entropy, sizeof entropy) == 1;
    if (ok)
        srng_seed(rng, kEntropyBytes, entropy, 0);
    nrv_secure_wipe(entropy, sizeof entropy);
    return ok;
}

// With a positive seed the name restarts the seeded sequence, so it is the first 12 characters
// of the seed text; otherwise it comes from a sequence seeded from the entropy source.
bool default_name(BNUMCTX *ctx, int seed, char *name)
{
    if (seed <= 0) {
        unsigned char word[4];
        if (!nrv_os_entropy(word, sizeof word))
            return false;
        bnum_rand_seed(ctx, static_cast<unsigned>(word[0]) << 24 | static_cast<unsigned>(word[1]) << 16 |
                                static_cast<unsigned>(word[2]) << 8 | word[3]);
        seed = -1; // continue from that seed
    }
    random_text(ctx, seed, kNameLength, kHexBase, name);
    return true;
}

// "x/x_private.key" -> "x/x_private_key.c": the last dot and what follows become "_key.c".
void c_path_of(const char *key_path, char *out)
{
    std::strcpy(out, key_path);
    std::strcpy(std::strrchr(out, '.'), "_key.c");
}

int generate_and_write(int ks, int seed, const char *name)
{
    if (ks < kNrvMinKeyBits)
        return NRVERR_SHORT_KEY;
    if (name != nullptr && (name[0] == '\0' || 2 * std::strlen(name) + kPathOverhead > NRVPAR_MAX_PATH))
        return NRVERR_INVALID_INPUT;

    BnumFrame ctx((ks - 1) / 32 + 1, 0);
    if (!ctx.made())
        return NRV_STATUS_NOMEM;
    WipedBuffer rng_area(sizeof(STRONGRNG));
    auto *rng = reinterpret_cast<STRONGRNG *>(rng_area.data());
    if (rng == nullptr)
        return NRV_STATUS_NOMEM;
    if (!seed_generator(ctx, rng, seed))
        return NRVERR_SYSTEM;

    KeyPairGuard keys;
    if (keys.pub == nullptr || keys.priv == nullptr)
        return NRV_STATUS_NOMEM;
    const int generated = rsa_generate(rng, ks, RSA_PUBLIC_EXPONENT, keys.priv, keys.pub);
    if (generated < 0)
        return rsa_generate_status(generated);

    char drawn[kNameLength + 1];
    if (name == nullptr) {
        if (!default_name(ctx, seed, drawn))
            return NRVERR_SYSTEM;
        name = drawn;
    }
    std::printf("\nGenerating keypair for '%s' (keysize=%d, seed=%d).\n", name, ks, seed);

    char private_path[NRVPAR_MAX_PATH], public_path[NRVPAR_MAX_PATH];
    std::snprintf(private_path, sizeof private_path, "%s/%s_private.key", name, name);
    std::snprintf(public_path, sizeof public_path, "%s/%s_public.key", name, name);
    if (nrv_make_dir_tree(name) != 0)
        return NRVERR_MKDIR_FAILED;
    if (nrv_path_exists(private_path))
        return NRVERR_PRIVKEY_FILE_EXISTS;
    if (nrv_path_exists(public_path))
        return NRVERR_PUBKEY_FILE_EXISTS;

    // All four files are complete before any takes its name.
    char private_c[NRVPAR_MAX_PATH + 8], public_c[NRVPAR_MAX_PATH + 8];
    c_path_of(private_path, private_c);
    c_path_of(public_path, public_c);
    RsaPairFiles key_files, c_files;
    int status = rsa_prepare_key_files(ctx, keys.priv, keys.pub, private_path, public_path, &key_files, true);
    if (status != 0)
        return status;
    status = rsa_prepare_c_source(keys.priv, keys.pub, private_c, public_c, name, &c_files);
    if (status != 0)
        return status;

    // The key files take names that must still be free: of several commands on one name, one
    // gets them and the others find them taken, whatever the checks above saw.
    const PairPlaced placed = replace_place_new_pair(&key_files.priv, &key_files.pub);
    if (placed.first != PlaceResult::placed)
        return placed.first == PlaceResult::exists ? NRVERR_PRIVKEY_FILE_EXISTS : NRVERR_FILE_NOT_FOUND;
    if (placed.second != PlaceResult::placed)
        return placed.second == PlaceResult::exists ? NRVERR_PUBKEY_FILE_EXISTS : NRVERR_FILE_NOT_FOUND;
    std::printf("Written private key in %s.\n", private_path);
    std::printf("Written public key in %s.\n", public_path);
    // The C sources follow the key files that own the name; an older pair of them is replaced.
    status = rsa_place_pair(&c_files, NRVERR_UNABLE_TO_OPEN_FILE);
    if (status != 0)
        return status;
    std::printf("Written private key as C/C++ code in %s.\n", private_c);
    std::printf("Written public key as C/C++ code in %s.\n", public_c);
    return NRV_OK;
}

} // namespace

int nrv_gen_keypair(int keybits, int seed, const char *name)
{
    if (keybits <= 0) {
        std::fputs("Key size not specified. Using default 2048-bits.\n", stdout);
        keybits = kDefaultKeyBits;
    }
    const int status = generate_and_write(keybits, seed, name);
    if (status != 0)
        std::printf("Error %d: %s\n", status, nrv_errmsg(nullptr, status));
    else
        std::fputs("Done!\n", stdout);
    std::fflush(stdout);
    return status;
}
