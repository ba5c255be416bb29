// Wycheproof RSA-OAEP (SHA-256, MGF1-SHA-256) decryption vectors through the stream codec, with
// the key loaded from its primes and modulus.
#include <gtest/gtest.h>

#include "json_reader.h"
#include "test_vectors.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "environment.h"
#include "norva.h"

namespace {

using json::Json;
using json::from_hex;
using json::load_vectors;

std::string b64(const std::vector<unsigned char> &b)
{
    std::string out((b.size() + 2) / 3 * 4, '\0');
    int n = 0;
    nrv_b64_encode(b.data(), static_cast<int>(b.size()), out.data(), &n);
    return out;
}

struct EnvFree {
    void operator()(NRVENV *e) const { nrv_delete_env(e); }
};

void run_file(const char *name, int bits)
{
    const std::string path = vector_file(name);
    ASSERT_FALSE(path.empty()) << "tests/vectors/wycheproof/" << name << " is missing";
    const Json doc = load_vectors(path);
    int cases = 0;
    for (const Json &group : doc["testGroups"].items) {
        ASSERT_EQ(std::to_string(bits), group["keySize"].text);
        const Json &key = group["privateKey"];
        int st = -1;
        std::unique_ptr<NRVENV, EnvFree> env(nrv_create_env(bits, 0, &st));
        ASSERT_EQ(0, st);
        ASSERT_EQ(0, nrv_load_private_key(env.get(), key["prime1"].text.c_str(), key["prime2"].text.c_str()));
        ASSERT_EQ(0, nrv_load_public_key(env.get(), key["modulus"].text.c_str()));
        ASSERT_EQ(0, nrv_set_rsa_dir(env.get(), 1));

        for (const Json &t : group["tests"].items) {
            SCOPED_TRACE("tcId " + t["tcId"].text + " " + t["comment"].text);
            const std::string text = b64(from_hex(t["ct"].text));
            const auto msg = from_hex(t["msg"].text);
            std::string area(nrv_exd_bstream_size(env.get(), text.c_str(), 0, NRVPAR_DECRYPT), ' ');
            int n = -1;
            const int status = nrv_exd_bstream(env.get(), text.c_str(), static_cast<int>(text.size()),
                                               area.data(), &n, NRVPAR_DECRYPT);
            // The label is always empty, so a case made with a label cannot decrypt.
            if (t["result"].text == "valid" && t["label"].text.empty()) {
                ASSERT_EQ(0, status);
                EXPECT_EQ(std::string(msg.begin(), msg.end()), area.substr(0, static_cast<size_t>(n)));
            } else {
                EXPECT_EQ(NRVERR_OPERATION_FAILED, status);
            }
            cases++;
        }
    }
    EXPECT_EQ(std::stoi(doc["numberOfTests"].text), cases);
}

} // namespace

TEST(RsaWycheproof, Oaep2048Sha256) { run_file("rsa_oaep_2048_sha256_mgf1sha256_test.json", 2048); }
TEST(RsaWycheproof, Oaep3072Sha256) { run_file("rsa_oaep_3072_sha256_mgf1sha256_test.json", 3072); }
