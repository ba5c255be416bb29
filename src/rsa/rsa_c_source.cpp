// The C-source export of a key pair: the accessor arrays, the two files, and the adapter from the
// key records.
#include "rsa/rsa_c_source.h"

#include <cstdio>

#include "environment.h"
#include "norva.h"
#include "norvausr/replace_file.h"
#include "norvausr/text_mode.h"
#include "norvausr/wiped_buffer.h"
#include "rsa/rsa_keys.h"

namespace {

// Room for the hexadecimal text of b: two digits a byte, and "0" when b is empty.
bool alloc_hex_text(WipedBuffer &text, const BYTEBUF &b)
{
    // An empty number needs 2 bytes, "0" and the terminator; 256 bytes need 512 digits and fit in
    // 514. The cast comes before the multiplication, so the product is computed in size_t.
    return text.allocate(2 * static_cast<std::size_t>(b.length) + 2);
}

} // namespace

// The text "1F" becomes the values 49, 70, 0. Prefix and letter go unchecked into both generated
// names, so together they must form a valid C identifier.
void rsa_write_c_array(FILE *f, const char *prefix, char letter, const char *text)
{
    std::fprintf(f, "\n\nPRECALL const char* STDCALL nrv_%s_key_%c(int *nLength) {\n", prefix, letter);
    std::fprintf(f, "\tstatic const char %s_key_%c[] = {\n\t", prefix, letter);
    // Values 0..L: the text's character codes and then its terminator, which is the only value
    // without a comma.
    for (int i = 0;; ++i) {
        const bool last = text[i] == '\0';
        if (i % 16 == 0)
            std::fputs("\t", f);
        // Going through signed char gives the same number whether or not the platform's plain char
        // is signed.
        std::fprintf(f, "%3d %s", last ? 0 : static_cast<int>(static_cast<signed char>(text[i])),
                     last ? "" : ",");
        // The row break is written before the loop can end, so a terminator in the sixteenth
        // column still gets its line break.
        if (i % 16 == 15)
            std::fputs("\n\t", f);
        if (last)
            break;
    }
    std::fputs("\t};\n", f);
    // The sizeof is evaluated in the generated code and counts the terminator, so a text of two
    // digits reports 3.
    std::fprintf(f, "\tif (nLength) *nLength = sizeof(%s_key_%c);\n", prefix, letter);
    std::fprintf(f, "\treturn %s_key_%c;\n", prefix, letter);
    std::fputs("}\n", f);
}

int rsa_prepare_c_source_files(const char *p_text, const char *q_text, const char *n_text,
                               const char *private_path, const char *public_path,
                               const char *product_id, REPLACEFILE *priv, REPLACEFILE *pub)
{
    // The word stands in for a null id because passing a null pointer to %s is undefined.
    const char *id = product_id != nullptr ? product_id : "NULL";
    // Both files are opened before anything is written, and the public one is not tried when the
    // private one fails.
    if (!replace_open_secret(priv, private_path != nullptr ? private_path : RSA_C_PRIVATE_DEFAULT) ||
        !replace_open_private(pub, public_path != nullptr ? public_path : RSA_C_PUBLIC_DEFAULT))
        return NRVERR_UNABLE_TO_OPEN_FILE;
    nrv_text_mode(priv->f);
    nrv_text_mode(pub->f);
    std::fputs("#include \"norva.h\"\n", priv->f);
    std::fprintf(priv->f, "//Designated for PRODUCT ID: %s\n", id);
    rsa_write_c_array(priv->f, "usr_private", 'p', p_text);
    rsa_write_c_array(priv->f, "usr_private", 'q', q_text);
    std::fputs("\n", priv->f);
    std::fprintf(pub->f, "//Designated for PRODUCT ID: %s\n", id);
    rsa_write_c_array(pub->f, "usr_public", 'n', n_text);
    std::fputs("\n", pub->f);
    // The public file is finished only if the private one was. Success means that both are
    // complete but their targets are still unchanged; placing them is left to the caller.
    return replace_finish(priv) && replace_finish(pub) ? NRV_OK : NRVERR_FILE_IO;
}

int rsa_write_c_source_files(const char *p_text, const char *q_text, const char *n_text,
                             const char *private_path, const char *public_path,
                             const char *product_id)
{
    REPLACEFILE priv, pub;
    const int status =
        rsa_prepare_c_source_files(p_text, q_text, n_text, private_path, public_path, product_id, &priv, &pub);
    if (status != NRV_OK)
        return status;
    return replace_place_pair(&priv, &pub) ? NRV_OK : NRVERR_UNABLE_TO_OPEN_FILE;
}

int rsa_prepare_c_source(const RSAPRIVKEY *priv, const RSAPUBKEY *pub, const char *private_path,
                         const char *public_path, const char *product_id, RsaPairFiles *files)
{
    if (priv == nullptr || pub == nullptr)
        return NRVERR_NOT_AVAILABLE;
    WipedBuffer p, q, n;
    // rsa_key_hex_texts is given no buffer sizes, so these allocations must already hold the
    // longest text each number can produce.
    if (!alloc_hex_text(p, priv->p) || !alloc_hex_text(q, priv->q) || !alloc_hex_text(n, pub->n))
        return NRV_STATUS_NOMEM;
    const int status = rsa_key_hex_texts(priv, pub, p.chars(), q.chars(), n.chars());
    // Negative results are internal codes and are all reported as an invalid key; positive ones,
    // such as NRVERR_MEMORY, pass through unchanged.
    if (status != NRV_OK)
        return status < 0 ? NRVERR_INVALID_KEY : status;
    return rsa_prepare_c_source_files(p.chars(), q.chars(), n.chars(), private_path, public_path,
                                      product_id, &files->priv, &files->pub);
}

int rsa_export_c_source(const RSAPRIVKEY *priv, const RSAPUBKEY *pub, const char *private_path,
                        const char *public_path, const char *product_id)
{
    RsaPairFiles files;
    const int status = rsa_prepare_c_source(priv, pub, private_path, public_path, product_id, &files);
    return status != 0 ? status : rsa_place_pair(&files, NRVERR_UNABLE_TO_OPEN_FILE);
}

int nrv_write_keypair_carr(NRVENV *env, const char *private_path, const char *public_path)
{
    if (env == nullptr)
        return NRVERR_INVALID_NULL;
    // Key records that are not loaded are caught in rsa_prepare_c_source, which needs both of them
    // and answers NRVERR_NOT_AVAILABLE. The null product id puts the word NULL in the comment line
    // of each file.
    return rsa_export_c_source(env->rsa_priv, env->rsa_pub, private_path, public_path, nullptr);
}
