// nrv_base16: lower-case hex text of a byte string in a per-thread buffer.
#include "norva.h"

namespace {
constexpr int kMaxBytes = 1024;
constexpr char kHexDigits[] = "0123456789abcdef";

// One buffer per thread: callers copy the text before their next call. Being thread-local costs
// nothing and keeps threads that each use their own environment from overwriting each other.
thread_local char hex_buffer[2 * kMaxBytes + 1];
} // namespace

const char *nrv_base16(const unsigned char *data, int len)
{
    if (len > kMaxBytes)
        return nullptr;
    int n = data ? len : 0;
    int pos = 0;
    for (int i = 0; i < n; ++i) {
        hex_buffer[pos++] = kHexDigits[data[i] >> 4];
        hex_buffer[pos++] = kHexDigits[data[i] & 15];
    }
    hex_buffer[pos] = '\0';
    return hex_buffer;
}
