// SHA-1 (FIPS 180-4) as a byte-at-a-time state.
#ifndef DIGESTS_SHA1_H
#define DIGESTS_SHA1_H

#include <cstddef>
#include <cstdint>

struct SHA1STATE {
    std::uint32_t h[5];
    std::uint64_t block_bits;  // message bits in the blocks already compressed
    unsigned char block[64];   // the block being filled; its words are read big-endian
    unsigned pos;              // bytes in block
};

// Compresses whole 64-byte blocks into h (the hardware SHA path where the CPU has one).
void sha1_compress(std::uint32_t h[5], const unsigned char *blocks, std::size_t count);

// The two paths behind sha1_compress, open to tests so that each is checked on its own. The
// hardware one does nothing and returns false on a CPU without the SHA instructions.
void sha1_compress_portable(std::uint32_t h[5], const unsigned char *blocks, std::size_t count);
bool sha1_compress_hardware(std::uint32_t h[5], const unsigned char *blocks, std::size_t count);

void sha1_start(SHA1STATE *s);

// Only the low 8 bits of byte count.
inline void sha1_add_byte(SHA1STATE *s, unsigned byte)
{
    s->block[s->pos] = static_cast<unsigned char>(byte);
    if (++s->pos == 64) {
        sha1_compress(s->h, s->block, 1);
        s->block_bits += 512;
        s->pos = 0;
    }
}

// Compresses whole blocks at a block boundary (s->pos == 0); the same result as feeding every
// byte through sha1_add_byte.
void sha1_absorb_blocks(SHA1STATE *s, const unsigned char *data, std::size_t blocks);

// Pads, writes the 20-byte digest to out and puts the state back to its start values.
void sha1_finish(SHA1STATE *s, unsigned char *out);

#endif
