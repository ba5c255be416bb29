// nrv_write_secretmsg: the encrypted message file.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "environment.h"
#include "norvausr/replace_file.h"
#include "norvausr/text_mode.h"
#include "norvausr/wiped_buffer.h"

namespace {

constexpr char kBegin[] = "#----- BEGIN USER MSG  -----";
constexpr char kEnd[] = "#----- END USER MSG -----";
constexpr int kLineChars = 64;

// Restores the caller's direction flag on every way out.
class DirectionOverride {
public:
    DirectionOverride(NRVENV *env, int dir) : env_(env), saved_(env->rsa_dir) { env->rsa_dir = dir; }
    DirectionOverride(const DirectionOverride &) = delete;
    DirectionOverride &operator=(const DirectionOverride &) = delete;
    ~DirectionOverride() { env_->rsa_dir = saved_; }

private:
    NRVENV *env_;
    int saved_;
};

// 0, NRVERR_UNABLE_TO_OPEN_FILE when the file cannot be created or take its name,
// NRVERR_FILE_IO when writing it fails. The file appears complete or not at all; a file it would replace is kept on failure.
int write_file(const char *path, const char *text, int n)
{
    REPLACEFILE w;
    if (!replace_open(&w, path))
        return NRVERR_UNABLE_TO_OPEN_FILE;
    nrv_text_mode(w.f);
    bool ok = std::fputs(kBegin, w.f) >= 0;
    for (int i = 0; i < n && ok; i += kLineChars) {
        const int run = n - i < kLineChars ? n - i : kLineChars;
        ok = std::fputc('\n', w.f) != EOF && std::fwrite(text + i, 1, run, w.f) == static_cast<size_t>(run);
    }
    ok = ok && std::fprintf(w.f, "\n%s\n", kEnd) > 0;
    if (!ok) {
        replace_abort(&w);
        return NRVERR_FILE_IO;
    }
    if (!replace_finish(&w))
        return NRVERR_FILE_IO;
    // A file that cannot take the new one's place (held open by another program on Windows) is a
    // file that cannot be created.
    return replace_place(&w) == PlaceResult::placed ? NRV_OK : NRVERR_UNABLE_TO_OPEN_FILE;
}

} // namespace

int nrv_write_secretmsg(NRVENV *env, const char *message, const char *path)
{
    if (!env || !message || !path)
        return NRVERR_INVALID_NULL;
    const int L = static_cast<int>(std::strlen(message));
    const DirectionOverride public_key(env, 1);
    std::size_t size = nrv_exd_bstream_size(env, message, L, NRVPAR_ENCRYPT);
    if (size == 0)
        size = 1;
    WipedBuffer text(size);
    if (text.data() == nullptr)
        return NRV_STATUS_NOMEM;
    int n = 0;
    const int status = nrv_exd_bstream(env, message, L, text.chars(), &n, NRVPAR_ENCRYPT);
    return status == NRV_OK ? write_file(path, text.chars(), n) : status;
}
