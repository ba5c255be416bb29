// The exposed functions, one row each; see binding.h for the kinds and the result order.
#include "wrap/binding.h"

#include "digests/sha_size.h"

namespace wrap {


const Row kRows[] = {
    // ---- version
    {"nrv_get_verkey", "s", Ret::status, 4, [](Call &c) {
         c.status = nrv_get_verkey(&c.outint[0], &c.outint[1], &c.outint[2], &c.outint[3], c.slot[0]);
     }},
    {"nrv_get_verstr", "s", Ret::status, 0, [](Call &c) { c.status = nrv_get_verstr(c.slot[0]); }},

    // ---- environment, catalogue, identifiers, encodings
    {"nrv_create_env", "ii", Ret::env, 1,
     [](Call &c) { c.env_result = nrv_create_env(c.num[0], c.num[1], &c.outint[0]); }},
    {"nrv_free_env", "r", Ret::status, 0, [](Call &c) { c.status = nrv_free_env(c.envref(0)); }},
    // The handle must not reach the released record again: it reads as nil from now on.
    {"nrv_delete_env", "e", Ret::status, 0, [](Call &c) {
         c.status = nrv_delete_env(c.env(0));
         c.clear_handle[0] = true;
     }},
    {"nrv_set_lasterr", "ei", Ret::none, 0, [](Call &c) { nrv_set_lasterr(c.env(0), c.num[1]); }},
    {"nrv_errctx", "e", Ret::text, 0, [](Call &c) { c.text = nrv_errctx(c.env(0)); }},
    {"nrv_errmacro", "ei", Ret::text, 0, [](Call &c) { c.text = nrv_errmacro(c.env(0), c.num[1]); }},
    {"nrv_errmsg", "ei", Ret::text, 0, [](Call &c) { c.text = nrv_errmsg(c.env(0), c.num[1]); }},
    {"nrv_get_errmsg", "eis", Ret::status, 0,
     [](Call &c) { c.status = nrv_get_errmsg(c.env(0), c.num[1], c.slot[0]); }},
    {"nrv_gen_rkey", "eiiis", Ret::status, 0,
     [](Call &c) { c.status = nrv_gen_rkey(c.env(0), c.num[1], c.num[2], c.num[3], c.slot[0]); }},
    {"nrv_gen_uuid", "eis", Ret::status, 0,
     [](Call &c) { c.status = nrv_gen_uuid(c.env(0), c.num[1], c.slot[0]); }},
    {"nrv_gen_product_id", "eis", Ret::status, 0,
     [](Call &c) { c.status = nrv_gen_product_id(c.env(0), c.num[1], c.slot[0]); }},
    {"nrv_base16", "bi", Ret::text, 0, [](Call &c) { c.text = nrv_base16(c.bytes(0), c.num[1]); }},
    // The length cell can only be nil from a script: the binding's own int learns the length,
    // and the written bytes come back as the area result.
    {"nrv_b64_encode", "tiwp", Ret::none, 0,
     [](Call &c) {
         nrv_b64_encode(reinterpret_cast<const unsigned char *>(c.str[0]), c.num[1], c.area,
                        &c.outint[0]);
     },
     {.text_arg = 0,
      .len_arg = 1,
      .area_need = [](const Call &c) -> std::size_t { return (static_cast<std::size_t>(c.num[1]) + 2) / 3 * 4; },
      .area_result = [](const Call &c) -> std::size_t { return static_cast<std::size_t>(c.outint[0]); }}},
    {"nrv_b64_decode", "tiwp", Ret::none, 0,
     [](Call &c) {
         nrv_b64_decode(c.str[0], c.num[1], reinterpret_cast<unsigned char *>(c.area), &c.outint[0]);
     },
     {.area_need = [](const Call &c) { return nrv_b64_decode_size(c.str[0]); },
      .area_result = [](const Call &c) -> std::size_t { return static_cast<std::size_t>(c.outint[0]); }}},


    // ---- short hashes, digests, image codec
    {"nrv_get_hash16", "cis", Ret::status, 0,
     [](Call &c) { c.status = nrv_get_hash16(c.str[0], c.num[1], c.slot[0]); },
     {.text_arg = 0, .len_arg = 1}},
    {"nrv_get_hash12", "cis", Ret::status, 0,
     [](Call &c) { c.status = nrv_get_hash12(c.str[0], c.num[1], c.slot[0]); },
     {.text_arg = 0, .len_arg = 1}},
    {"nrv_get_hash8", "cis", Ret::status, 0,
     [](Call &c) { c.status = nrv_get_hash8(c.str[0], c.num[1], c.slot[0]); },
     {.text_arg = 0, .len_arg = 1}},
    // A length of 0 or less hashes the empty string, so only a length beyond the text is refused
    // here rather than through the length rule. The area gets the raw digest bytes.
    {"nrv_get_sha", "ciwi", Ret::status, 0,
     [](Call &c) {
         if (c.num[1] > 0 && static_cast<std::size_t>(c.num[1]) > c.len[0])
             c.status = NRVERR_INVALID_INPUT;
         else
             c.status = nrv_get_sha(c.str[0], c.num[1], c.area, c.num[3]);
     },
     {.area_need = [](const Call &c) { return std::size_t(nrv_sha_bytes(c.num[3])) + 1; },
      .area_result = [](const Call &c) { return std::size_t(nrv_sha_bytes(c.num[3])); }}},
    {"nrv_hash_file", "cwi", Ret::status, 0,
     [](Call &c) { c.status = nrv_hash_file(c.str[0], c.area, c.num[2]); },
     {.area_need = [](const Call &c) { return 2 * std::size_t(nrv_sha_bytes(c.num[2] < 1 ? 256 : c.num[2])) + 1; },
      .area_result = [](const Call &c) { return 2 * std::size_t(nrv_sha_bytes(c.num[2] < 1 ? 256 : c.num[2])); }}},
    {"nrv_st_encode", "ttt", Ret::status, 0,
     [](Call &c) { c.status = nrv_st_encode(c.str[0], c.str[1], c.str[2]); }},
    {"nrv_st_decode", "tt", Ret::owned_text, 1,
     [](Call &c) { c.owned = nrv_st_decode(c.str[0], c.str[1], &c.outint[0]); }},


    // ---- RSA keys, key files, key pair command
    {"nrv_new_keypair", "ei", Ret::status, 0, [](Call &c) { c.status = nrv_new_keypair(c.env(0), c.num[1]); }},
    {"nrv_gen_keypair", "iic", Ret::status, 0,
     [](Call &c) { c.status = nrv_gen_keypair(c.num[0], c.num[1], c.str[2]); }},
    {"nrv_get_keypair", "esss", Ret::status, 0,
     [](Call &c) { c.status = nrv_get_keypair(c.env(0), c.slot[0], c.slot[1], c.slot[2]); }},
    {"nrv_keys_loaded", "e", Ret::status, 0, [](Call &c) { c.status = nrv_keys_loaded(c.env(0)); }},
    {"nrv_write_keypair", "ecc", Ret::status, 0,
     [](Call &c) { c.status = nrv_write_keypair(c.env(0), c.str[1], c.str[2]); }},
    {"nrv_write_keypair_carr", "ecc", Ret::status, 0,
     [](Call &c) { c.status = nrv_write_keypair_carr(c.env(0), c.str[1], c.str[2]); }},
    {"nrv_read_public_key", "ec", Ret::status, 0,
     [](Call &c) { c.status = nrv_read_public_key(c.env(0), c.str[1]); }},
    {"nrv_read_private_key", "ec", Ret::status, 0,
     [](Call &c) { c.status = nrv_read_private_key(c.env(0), c.str[1]); }},
    {"nrv_load_public_key", "ec", Ret::status, 0,
     [](Call &c) { c.status = nrv_load_public_key(c.env(0), c.str[1]); }},
    {"nrv_load_private_key", "ecc", Ret::status, 0,
     [](Call &c) { c.status = nrv_load_private_key(c.env(0), c.str[1], c.str[2]); }},
    {"nrv_parse_keypair", "e", Ret::status, 0, [](Call &c) { c.status = nrv_parse_keypair(c.env(0)); }},


    // ---- RSA blocks, byte streams, message files
    {"nrv_set_rsa_dir", "ei", Ret::status, 0, [](Call &c) { c.status = nrv_set_rsa_dir(c.env(0), c.num[1]); }},
    // The area is sized from the key size, the input and the mode; the output length comes back
    // as an integer and the written text or bytes as the area result, also after a failure,
    // when it holds the blocks before the failing one.
    {"nrv_exd_bstream", "etiwi", Ret::status, 1,
     [](Call &c) { c.status = nrv_exd_bstream(c.env(0), c.str[1], c.num[2], c.area, &c.outint[0], c.num[4]); },
     {.text_arg = 1,
      .len_arg = 2,
      .area_need = [](const Call &c) { return nrv_exd_bstream_size(c.env(0), c.str[1], c.num[2], c.num[4]); },
      .area_result = [](const Call &c) -> std::size_t { return c.outint[0] > 0 ? static_cast<std::size_t>(c.outint[0]) : 0; },
      .partial_result = true}},
    {"nrv_write_secretmsg", "ecc", Ret::status, 0,
     [](Call &c) { c.status = nrv_write_secretmsg(c.env(0), c.str[1], c.str[2]); }},

    // ---- EC key pairs
    {"nrv_gen_keypair_ecp", "ii", Ret::status, 0,
     [](Call &c) { c.status = nrv_gen_keypair_ecp(c.num[0], c.num[1]); }},


    {nullptr, nullptr, Ret::none, 0, nullptr, {}},
};

// zazurade.sizes: the output sizes, so that a script can size the areas exactly.
const Row kSizeRows[] = {
    {"nrv_b64_encode_size", "i", Ret::size, 0, [](Call &c) { c.size = nrv_b64_encode_size(c.num[0]); }},
    {"nrv_b64_decode_size", "t", Ret::size, 0, [](Call &c) { c.size = nrv_b64_decode_size(c.str[0]); }},
    {"nrv_exd_bstream_size", "etii", Ret::size, 0,
     [](Call &c) { c.size = nrv_exd_bstream_size(c.env(0), c.str[1], c.num[2], c.num[3]); }},
    {nullptr, nullptr, Ret::none, 0, nullptr, {}},
};

} // namespace wrap
