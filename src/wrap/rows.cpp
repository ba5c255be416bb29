// The exposed functions, one row each; see binding.h for the kinds and the result order.
#include "wrap/binding.h"

namespace wrap {

const Row kRows[] = {
    // ---- version
    {"nrv_get_verkey", "s", Ret::status, 4, [](Call &c) {
         c.status = nrv_get_verkey(&c.outint[0], &c.outint[1], &c.outint[2], &c.outint[3], c.slot[0]);
     }},
    {"nrv_get_verstr", "s", Ret::status, 0, [](Call &c) { c.status = nrv_get_verstr(c.slot[0]); }},

    // ---- environment, catalogue, identifiers, encodings
    {"nrv_base16", "bi", Ret::text, 0, [](Call &c) { c.text = nrv_base16(c.bytes(0), c.num[1]); }},


    // ---- short hashes, digests, image codec


    // ---- RSA keys, key files, key pair command


    // ---- RSA blocks, byte streams, message files


    // ---- EC key pairs


    {nullptr, nullptr, Ret::none, 0, nullptr},
};

} // namespace wrap
