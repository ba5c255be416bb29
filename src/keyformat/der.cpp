// Strict DER reading and back-to-front writing.
#include "keyformat/der.h"

#include <cstring>

namespace der {

namespace {

// Parses one header at pos: tag, then a definite length in minimal form. On success pos is
// moved past the header and len holds a body length that fits the bytes left.
bool header(Bytes in, std::size_t &pos, std::uint8_t &tag, std::size_t &len)
{
    // Works on a copy so that a refused header leaves pos alone; tag and len may already have
    // changed by then.
    std::size_t p = pos;
    if (p >= in.size())
        return false;
    tag = in[p++];
    if ((tag & 0x1F) == 0x1F) // high tag numbers never occur in key structures
        return false;
    if (p >= in.size())
        return false;
    const std::uint8_t first = in[p++];
    if (first < 0x80) {
        len = first;
    } else {
        const std::size_t n = first & 0x7F;
        // 0x80 is the indefinite form; more than three length bytes exceeds kMaxLength.
        if (n == 0 || n > 3 || n > in.size() - p)
            return false;
        if (in[p] == 0) // a leading zero byte is not minimal
            return false;
        len = 0;
        // Big-endian length: after 82, the bytes 01 0A give 0x010A = 266.
        for (std::size_t i = 0; i < n; ++i)
            len = (len << 8) | in[p++];
        if (len < 0x80) // fits the short form
            return false;
    }
    // Compared with the bytes left instead of adding p + len, so the check cannot wrap; p never
    // exceeds the size here.
    if (len > in.size() - p)
        return false;
    pos = p;
    return true;
}

// Checks the elements in data one after another and recurses into constructed ones. An empty body
// is accepted. depth counts the nesting, and the bound keeps hostile or broken input from
// exhausting the stack.
bool walk(Bytes data, int depth)
{
    std::size_t pos = 0;
    while (pos < data.size()) {
        std::uint8_t tag;
        std::size_t len;
        if (!header(data, pos, tag, len))
            return false;
        if (tag & 0x20) {
            if (depth >= kMaxDepth || !walk(data.subspan(pos, len), depth + 1))
                return false;
        }
        pos += len;
    }
    return true;
}

} // namespace

// The body is a view into the input, not a copy, so the input must outlive the item.
bool Reader::next(Item &item)
{
    std::size_t p = pos;
    std::size_t len;
    if (!header(in, p, item.tag, len))
        return false;
    item.body = in.subspan(p, len);
    pos = p + len;
    return true;
}

bool Reader::peek(std::uint8_t tag) const
{
    return pos < in.size() && in[pos] == tag;
}

bool Reader::expect(std::uint8_t tag, Item &item)
{
    if (!peek(tag))
        return false;
    const std::size_t saved = pos;
    if (!next(item)) {
        pos = saved;
        return false;
    }
    return true;
}

// Moves this reader past the whole element at once, and inner then reads the body on its own.
// Unread bytes left in inner are not noticed here, so a caller that wants none checks
// inner.at_end().
bool Reader::enter(std::uint8_t tag, Reader &inner)
{
    if (depth >= kMaxDepth)
        return false;
    Item item;
    if (!expect(tag, item))
        return false;
    inner = Reader{item.body, 0, depth + 1};
    return true;
}

// The body 00 80 gives the magnitude 80, and the body 00 gives an empty one. The body 00 7F is
// refused because its zero byte is not needed.
bool Reader::uint(Bytes &value)
{
    const std::size_t saved = pos;
    Item item;
    if (!expect(kInteger, item))
        return false;
    Bytes b = item.body;
    // Empty, negative, or a zero byte that the next byte did not need: refused.
    if (b.empty() || (b[0] & 0x80) || (b.size() > 1 && b[0] == 0 && !(b[1] & 0x80))) {
        pos = saved;
        return false;
    }
    if (b[0] == 0)
        b = b.subspan(1);
    value = b;
    return true;
}

bool Reader::small_uint(long &value)
{
    const std::size_t saved = pos;
    Bytes b;
    if (!uint(b))
        return false;
    // Four bytes are allowed only with the top bit clear, so the largest value is 7F FF FF FF =
    // 2147483647, which fits even a 32-bit long.
    if (b.size() > 4 || (b.size() == 4 && (b[0] & 0x80))) {
        pos = saved;
        return false;
    }
    value = 0;
    for (std::uint8_t x : b)
        value = (value << 8) | x;
    return true;
}

bool Reader::null()
{
    const std::size_t saved = pos;
    Item item;
    if (!expect(kNull, item))
        return false;
    if (!item.body.empty()) {
        pos = saved;
        return false;
    }
    return true;
}

bool Reader::oid(Bytes oid_body)
{
    const std::size_t saved = pos;
    Item item;
    if (!expect(kOid, item))
        return false;
    if (item.body.size() != oid_body.size() ||
        std::memcmp(item.body.data(), oid_body.data(), oid_body.size()) != 0) {
        pos = saved;
        return false;
    }
    return true;
}

bool Reader::bit_string(Bytes &value)
{
    const std::size_t saved = pos;
    Item item;
    if (!expect(kBitString, item))
        return false;
    // The first body byte counts the unused bits at the end; keys are whole bytes, so it must be
    // 0.
    if (item.body.empty() || item.body[0] != 0) {
        pos = saved;
        return false;
    }
    value = item.body.subspan(1);
    return true;
}

bool well_formed(Bytes data)
{
    std::size_t pos = 0;
    std::uint8_t tag;
    std::size_t len;
    // The element must end exactly where data ends, so trailing bytes are refused.
    if (!header(data, pos, tag, len) || pos + len != data.size())
        return false;
    return !(tag & 0x20) || walk(data.subspan(pos, len), 1);
}

// Each call puts its block in front of what is already there, so callers emit the parts of a
// structure last to first. The bytes inside one block keep their order.
void Writer::bytes(Bytes b)
{
    // The overflow flag is tested before the subtraction because used may exceed cap once it is
    // set, and cap - used would then wrap.
    if (area != nullptr && !overflow && b.size() <= cap - used) {
        used += b.size();
        if (!b.empty())
            std::memcpy(area + cap - used, b.data(), b.size());
        return;
    }
    if (area != nullptr)
        overflow = true; // used keeps counting, so the size needed is still known
    used += b.size();
}

void Writer::byte(std::uint8_t b)
{
    bytes(Bytes(&b, 1));
}

void Writer::wrap(std::uint8_t tag, std::size_t from)
{
    std::size_t len = used - from;
    constexpr std::size_t kHead = sizeof(std::size_t) + 1;
    std::uint8_t head[kHead];
    std::size_t n = 0;
    if (len < 0x80) {
        head[kHead - 1] = static_cast<std::uint8_t>(len);
        n = 1;
    } else {
        while (len > 0) {
            // Fills head from its end, low byte first. A length of 266 stores 0A, then 01 before
            // it, and the count byte 82 goes in front: 82 01 0A.
            head[kHead - 1 - n++] = static_cast<std::uint8_t>(len);
            len >>= 8;
        }
        head[kHead - 1 - n] = static_cast<std::uint8_t>(0x80 | n);
        ++n;
    }
    bytes(Bytes(head + kHead - n, n));
    // The tag is written last because it comes first in the encoding.
    byte(tag);
}

void Writer::uint(Bytes magnitude)
{
    while (!magnitude.empty() && magnitude[0] == 0)
        magnitude = magnitude.subspan(1);
    const std::size_t m = mark();
    bytes(magnitude);
    // A zero byte goes in front when the top bit is set, since the number would otherwise read as
    // negative, and when the value is zero, since an INTEGER needs at least one byte. So 80
    // becomes 02 02 00 80, and zero becomes 02 01 00.
    if (magnitude.empty() || (magnitude[0] & 0x80))
        byte(0);
    wrap(kInteger, m);
}

void Writer::small_uint(unsigned value)
{
    std::uint8_t b[4] = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                         static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    // The leading zeros are dropped by uint: 65537 ends up as 02 03 01 00 01.
    uint(Bytes(b, 4));
}

void Writer::oid(Bytes oid_body)
{
    const std::size_t m = mark();
    bytes(oid_body);
    wrap(kOid, m);
}

void Writer::null()
{
    const std::size_t m = mark();
    wrap(kNull, m);
}

void Writer::wrap_bit_string(std::size_t from)
{
    // The unused-bits count is the first body byte, so it is written after the contents and before
    // the header.
    byte(0);
    wrap(kBitString, from);
}

} // namespace der
