// A zero-filled heap area that is wiped and freed when the scope ends, so that every early return
// leaves no copy of what it held. Moving hands the area over; copying would free it twice.
#ifndef NORVAUSR_WIPED_BUFFER_H
#define NORVAUSR_WIPED_BUFFER_H

#include <cstddef>
#include <cstdlib>
#include <utility>

#include "norvausr/secure_wipe.h"

class WipedBuffer {
public:
    WipedBuffer() = default;
    // size zero-filled bytes; empty (data() null) when they cannot be allocated.
    explicit WipedBuffer(std::size_t size) { allocate(size); }
    WipedBuffer(const WipedBuffer &) = delete;
    WipedBuffer &operator=(const WipedBuffer &) = delete;
    WipedBuffer(WipedBuffer &&other) noexcept { swap(other); }
    WipedBuffer &operator=(WipedBuffer &&other) noexcept
    {
        WipedBuffer old(std::move(other));
        swap(old);
        return *this;
    }
    ~WipedBuffer() { release(); }

    // Replaces what the buffer held (wiped) by size fresh zero bytes; false when they cannot be
    // allocated, and the buffer is then empty.
    bool allocate(std::size_t size)
    {
        release();
        bytes_ = static_cast<unsigned char *>(std::calloc(size > 0 ? size : 1, 1));
        size_ = bytes_ ? size : 0;
        return bytes_ != nullptr;
    }

    void release()
    {
        nrv_secure_wipe(bytes_, size_);
        std::free(bytes_);
        bytes_ = nullptr;
        size_ = 0;
    }

    void swap(WipedBuffer &other) noexcept
    {
        std::swap(bytes_, other.bytes_);
        std::swap(size_, other.size_);
    }

    unsigned char *data() const { return bytes_; }
    char *chars() const { return reinterpret_cast<char *>(bytes_); }
    std::size_t size() const { return size_; }

private:
    unsigned char *bytes_ = nullptr;
    std::size_t size_ = 0;
};

#endif
