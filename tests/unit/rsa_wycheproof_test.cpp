// Wycheproof RSA-OAEP (SHA-256, MGF1-SHA-256) decryption vectors through the stream codec, with
// the key loaded from its primes and modulus.
#include <gtest/gtest.h>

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

// Just enough JSON for the vector files: objects, arrays, strings (escapes kept as written
// except \" and \\), numbers, true, false and null.
struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    std::string text; // string contents or number text
    std::vector<Json> items;
    std::map<std::string, Json> fields;

    const Json &operator[](const std::string &k) const
    {
        static const Json none;
        auto it = fields.find(k);
        return it == fields.end() ? none : it->second;
    }
};

class JsonReader {
public:
    explicit JsonReader(const std::string &s) : s_(s) {}
    Json parse()
    {
        Json v = value();
        ws();
        if (pos_ != s_.size())
            fail();
        return v;
    }

private:
    [[noreturn]] void fail() const { throw std::runtime_error("bad JSON at " + std::to_string(pos_)); }
    void ws()
    {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_])))
            pos_++;
    }
    char peek()
    {
        ws();
        if (pos_ >= s_.size())
            fail();
        return s_[pos_];
    }
    void expect(char c)
    {
        if (peek() != c)
            fail();
        pos_++;
    }
    std::string string()
    {
        expect('"');
        std::string out;
        while (pos_ < s_.size() && s_[pos_] != '"') {
            if (s_[pos_] == '\\' && pos_ + 1 < s_.size()) {
                const char e = s_[++pos_];
                out += (e == '"' || e == '\\' || e == '/') ? std::string(1, e) : std::string("\\") + e;
            } else {
                out += s_[pos_];
            }
            pos_++;
        }
        expect('"');
        return out;
    }
    Json value()
    {
        Json v;
        const char c = peek();
        if (c == '{') {
            v.kind = Json::Object;
            pos_++;
            if (peek() == '}')
                return pos_++, v;
            do {
                std::string k = string();
                expect(':');
                v.fields[k] = value();
            } while (peek() == ',' && ++pos_);
            expect('}');
        } else if (c == '[') {
            v.kind = Json::Array;
            pos_++;
            if (peek() == ']')
                return pos_++, v;
            do
                v.items.push_back(value());
            while (peek() == ',' && ++pos_);
            expect(']');
        } else if (c == '"') {
            v.kind = Json::String;
            v.text = string();
        } else {
            const size_t start = pos_;
            while (pos_ < s_.size() && std::strchr("+-.0123456789eEtruefalsn", s_[pos_]))
                pos_++;
            v.text = s_.substr(start, pos_ - start);
            if (v.text.empty())
                fail();
            v.kind = v.text == "null" ? Json::Null : (v.text == "true" || v.text == "false") ? Json::Bool : Json::Number;
        }
        return v;
    }

    const std::string &s_;
    size_t pos_ = 0;
};

std::vector<unsigned char> from_hex(const std::string &h)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

std::string b64(const std::vector<unsigned char> &b)
{
    std::string out((b.size() + 2) / 3 * 4, '\0');
    int n = 0;
    nrv_b64_encode(b.data(), static_cast<int>(b.size()), out.data(), &n);
    return out;
}

Json load_vectors(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    const std::string text = s.str();
    return JsonReader(text).parse();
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
