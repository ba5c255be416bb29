// Just enough JSON for the Wycheproof vector files, and their hex fields as bytes. Test-only.
#ifndef TESTS_JSON_READER_H
#define TESTS_JSON_READER_H

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace json {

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

inline std::vector<unsigned char> from_hex(const std::string &h)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

inline Json load_vectors(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    const std::string text = s.str();
    return JsonReader(text).parse();
}

} // namespace json

#endif
