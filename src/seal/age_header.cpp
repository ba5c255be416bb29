// Writing and reading the age v1 header, as its grammar says: "-> " argument lines, bodies in
// base64 lines of 64 columns ending with a shorter one, and "--- " with the MAC.
#include "seal/age_header.h"

#include <cstring>

#include "digests/hkdf_sha256.h"
#include "digests/hmac_sha256.h"
#include "norvausr/secure_wipe.h"
#include "seal/age_base64.h"

namespace {

constexpr char kVersionLine[] = "age-encryption.org/v1\n";
constexpr char kVersionPrefix[] = "age-encryption.org/";

void mac_of(const char *text, std::size_t n, const unsigned char file_key[16], unsigned char mac[32])
{
    static const unsigned char info[] = {'h', 'e', 'a', 'd', 'e', 'r'};
    unsigned char key[32];
    hkdf_sha256(nullptr, 0, file_key, 16, info, sizeof info, key, sizeof key);
    hmac_sha256(key, sizeof key, reinterpret_cast<const unsigned char *>(text), n, mac);
    nrv_secure_wipe(key, sizeof key);
}

bool is_vchar(char c) { return c >= 0x21 && c <= 0x7e; }

} // namespace

std::string age_header_write(const std::vector<AgeStanza> &stanzas, const unsigned char file_key[16])
{
    std::string text = kVersionLine;
    for (const AgeStanza &s : stanzas) {
        text += "->";
        for (const std::string &a : s.args)
            text += " " + a;
        text += "\n";
        const std::string body = age_b64_encode(s.body.data(), s.body.size());
        // Full lines of 64, then a shorter one (empty when the body fills its last line).
        std::size_t at = 0;
        for (; body.size() - at >= 64; at += 64)
            text += body.substr(at, 64) + "\n";
        text += body.substr(at) + "\n";
    }
    text += "---";
    unsigned char mac[32];
    mac_of(text.data(), text.size(), file_key, mac);
    text += " " + age_b64_encode(mac, sizeof mac) + "\n";
    return text;
}

AgeHeaderScan age_header_find_end(const char *buf, std::size_t len, std::size_t *end)
{
    const std::size_t limit = len < kAgeHeaderMax ? len : kAgeHeaderMax;
    for (std::size_t line = 0; line < limit;) {
        const void *lf = std::memchr(buf + line, '\n', limit - line);
        if (limit - line >= 3 && std::memcmp(buf + line, "---", 3) == 0) {
            if (!lf)
                break;
            *end = static_cast<std::size_t>(static_cast<const char *>(lf) - buf) + 1;
            return AgeHeaderScan::complete;
        }
        if (!lf)
            break;
        line = static_cast<std::size_t>(static_cast<const char *>(lf) - buf) + 1;
    }
    return len >= kAgeHeaderMax ? AgeHeaderScan::too_long : AgeHeaderScan::need_more;
}

const char *age_header_parse(const char *text, std::size_t len, std::vector<AgeStanza> &stanzas,
                             std::size_t *mac_input_len, unsigned char mac[32])
{
    stanzas.clear();
    const std::size_t vlen = sizeof kVersionLine - 1;
    if (len < vlen || std::memcmp(text, kVersionLine, vlen) != 0) {
        if (len >= sizeof kVersionPrefix - 1 && std::memcmp(text, kVersionPrefix, sizeof kVersionPrefix - 1) == 0)
            return "unsupported age format version";
        return "not an age file (no age-encryption.org/v1 line)";
    }
    std::size_t at = vlen;
    // Each line without its line feed; every line of a header ends with one.
    auto next_line = [&](std::size_t &start, std::size_t &n) {
        const void *lf = std::memchr(text + at, '\n', len - at);
        if (!lf)
            return false;
        start = at;
        n = static_cast<std::size_t>(static_cast<const char *>(lf) - (text + at));
        at += n + 1;
        return true;
    };
    for (;;) {
        std::size_t start, n;
        if (!next_line(start, n))
            return "the header has no MAC line";
        const char *line = text + start;
        if (n >= 3 && std::memcmp(line, "---", 3) == 0) {
            if (stanzas.empty())
                return "the header has no recipient stanza";
            if (n != 4 + 43 || line[3] != ' ')
                return "malformed header MAC line";
            std::size_t got = 0;
            if (!age_b64_decode(line + 4, 43, mac, 32, &got) || got != 32)
                return "malformed header MAC";
            if (at != len)
                return "malformed header";
            *mac_input_len = start + 3;
            return nullptr;
        }
        if (n < 3 || std::memcmp(line, "-> ", 3) != 0)
            return "malformed recipient stanza line";
        AgeStanza s;
        for (std::size_t i = 3; i <= n;) {
            std::size_t j = i;
            while (j < n && line[j] != ' ') {
                if (!is_vchar(line[j]))
                    return "malformed recipient stanza argument";
                j++;
            }
            if (j == i)
                return "empty recipient stanza argument";
            s.args.emplace_back(line + i, j - i);
            i = j + 1;
        }
        std::string body;
        for (;;) {
            if (!next_line(start, n))
                return "truncated recipient stanza";
            if (n > 64)
                return "recipient stanza body line longer than 64 columns";
            body.append(text + start, n);
            if (n < 64)
                break;
        }
        s.body.resize(body.size() * 3 / 4 + 3);
        std::size_t got = 0;
        if (!age_b64_decode(body.data(), body.size(), s.body.data(), s.body.size(), &got))
            return "malformed recipient stanza body (not canonical base64)";
        s.body.resize(got);
        stanzas.push_back(std::move(s));
    }
}

bool age_header_mac_ok(const char *text, std::size_t mac_input_len, const unsigned char mac[32],
                       const unsigned char file_key[16])
{
    unsigned char want[32];
    mac_of(text, mac_input_len, file_key, want);
    const bool ok = hmac_sha256_tags_equal(want, mac, 32) == 1;
    nrv_secure_wipe(want, sizeof want);
    return ok;
}
