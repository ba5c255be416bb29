// Layout shared by the encoder and the decoder: after the 54 header bytes, each carrier byte
// holds one message bit in its lowest bit, most significant bit of every byte first; the
// message length comes first as one such byte.
#ifndef STEGANO_CARRIER_H
#define STEGANO_CARRIER_H

#include <cstddef>
#include <cstdint>

namespace stegano {

constexpr std::size_t kHeaderBytes = 54;
constexpr std::size_t kMaxMessage = 54;
// The largest cover, which is read whole into memory: 4 GiB, what a BMP's 32-bit size field
// comes to.
constexpr std::uint64_t kMaxImageBytes = std::uint64_t{1} << 32;

} // namespace stegano

#endif
