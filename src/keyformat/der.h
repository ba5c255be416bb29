// A strict DER reader and a back-to-front DER writer, enough for the standard key structures.
//
// Reader: single-byte tags only (tag numbers below 31), definite lengths only (short form, or
// long form of one to three bytes in minimal encoding), every length checked against the bytes
// left before anything is read, INTEGERs non-negative and minimal. A failed read leaves the
// cursor where it was.
//
// Writer: writes from the end of its area towards the front, so that each structure's length
// is known when its header is written. Without an area it only counts, which gives the exact
// size of an encoding up front by running the same code twice.
#ifndef KEYFORMAT_DER_H
#define KEYFORMAT_DER_H

#include <cstddef>
#include <cstdint>
#include <span>

namespace der {

using Bytes = std::span<const std::uint8_t>;

inline constexpr std::uint8_t kInteger = 0x02;
inline constexpr std::uint8_t kBitString = 0x03;
inline constexpr std::uint8_t kOctetString = 0x04;
inline constexpr std::uint8_t kNull = 0x05;
inline constexpr std::uint8_t kOid = 0x06;
inline constexpr std::uint8_t kSequence = 0x30;
inline constexpr std::uint8_t kContext0 = 0xA0; // [0] constructed
inline constexpr std::uint8_t kContext1 = 0xA1; // [1] constructed

// Longest body accepted: three length bytes, far beyond any key we read.
inline constexpr std::size_t kMaxLength = 0xFFFFFF;
// Nesting below the outermost structure a reader may descend to.
inline constexpr int kMaxDepth = 8;

struct Item {
    std::uint8_t tag = 0;
    Bytes body;
};

struct Reader {
    Bytes in;
    std::size_t pos = 0;
    int depth = 0;

    bool at_end() const { return pos == in.size(); }
    // Reads the next element, whatever its tag.
    bool next(Item &item);
    // Reads the next element when it has tag; otherwise leaves the cursor.
    bool expect(std::uint8_t tag, Item &item);
    // True when the next element has tag (nothing is consumed).
    bool peek(std::uint8_t tag) const;
    // A reader over the body of the next element with tag (a constructed one), one level deeper;
    // false beyond kMaxDepth.
    bool enter(std::uint8_t tag, Reader &inner);
    // A non-negative minimal INTEGER; value receives its magnitude without the sign byte (empty
    // for zero).
    bool uint(Bytes &value);
    // A non-negative minimal INTEGER of at most 31 bits.
    bool small_uint(long &value);
    // NULL with an empty body.
    bool null();
    // An OBJECT IDENTIFIER equal to the encoded body oid.
    bool oid(Bytes oid_body);
    // A BIT STRING without unused bits; value receives the bytes after the unused-bits count.
    bool bit_string(Bytes &value);
};

// True when data is exactly one well-formed element, walking every constructed body (tags with
// bit 0x20) down to kMaxDepth.
bool well_formed(Bytes data);

struct Writer {
    std::uint8_t *area = nullptr; // null: count only
    std::size_t cap = 0;
    std::size_t used = 0; // bytes written at the end of area
    bool overflow = false;

    std::size_t mark() const { return used; }
    void bytes(Bytes b);
    void byte(std::uint8_t b);
    // Writes the header of an element whose body is everything written since mark.
    void wrap(std::uint8_t tag, std::size_t mark);
    // A non-negative INTEGER from big-endian magnitude bytes (leading zeros dropped).
    void uint(Bytes magnitude);
    void small_uint(unsigned value);
    void oid(Bytes oid_body);
    void null();
    // A BIT STRING without unused bits around the bytes written since mark.
    void wrap_bit_string(std::size_t mark);
    // The written encoding (valid only with an area and no overflow).
    Bytes result() const { return {area + cap - used, used}; }
};

} // namespace der

#endif
