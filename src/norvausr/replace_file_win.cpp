// The Windows side of the file-replacing rule: the bytes go to a temporary of ours beside the
// target, which MoveFileExW puts in the target's place once it is complete and on disk.
#include "norvausr/replace_file.h"

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "norvausr/win_support.h"

namespace {

char *copy_text(const char *s)
{
    const std::size_t n = std::strlen(s) + 1;
    auto *p = static_cast<char *>(std::malloc(n));
    if (p)
        std::memcpy(p, s, n);
    return p;
}

void release(REPLACEFILE *w)
{
    std::free(w->temp_path);
    std::free(w->path);
    w->temp_path = nullptr;
    w->path = nullptr;
}

void remove_temp(const char *temp)
{
    const std::wstring t = nrvwin::wide_path(temp);
    if (!t.empty())
        DeleteFileW(t.c_str());
}

bool open_beside(REPLACEFILE *w, const char *path, bool private_file)
{
    replace_abort(w);
    if (path == nullptr || *path == '\0')
        return false;
    const std::wstring target = nrvwin::wide_path(path);
    if (target.empty())
        return false;
    const DWORD attrs = GetFileAttributesW(target.c_str());
    // A directory is no file to replace, and a read-only file stays as it is, as it would for
    // opening it to write: the move below would otherwise replace it.
    if (attrs != INVALID_FILE_ATTRIBUTES &&
        (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0)
        return false;
    nrvwin::OwnerOnly owner;
    if (private_file && !owner.valid)
        return false;

    w->path = copy_text(path);
    const std::size_t room = w->path ? std::strlen(w->path) + 40 : 0;
    w->temp_path = room ? static_cast<char *>(std::malloc(room)) : nullptr;
    if (w->temp_path == nullptr) {
        release(w);
        return false;
    }
    // A name of our own beside the target: CREATE_NEW never opens someone else's file.
    static std::atomic<unsigned> counter{0};
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        const unsigned serial = counter.fetch_add(1, std::memory_order_relaxed);
        std::snprintf(w->temp_path, room, "%s.%lu.%u.tmp", w->path, GetCurrentProcessId(), serial);
        const std::wstring temp = nrvwin::wide_path(w->temp_path);
        // A private file is owner-only from its creation: the DACL comes with CreateFileW.
        h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, private_file ? &owner.sa : nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (h == INVALID_HANDLE_VALUE) {
        release(w);
        return false;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    w->f = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
    if (w->f == nullptr) {
        if (fd >= 0)
            _close(fd);
        else
            CloseHandle(h);
        remove_temp(w->temp_path);
        release(w);
        return false;
    }
    return true;
}

// Another program holding the target open (a viewer, an indexer, a virus scanner) makes the
// move fail for a moment: try again for about two seconds before giving up.
bool move_into_place(const char *temp, const char *path)
{
    const std::wstring from = nrvwin::wide_path(temp), to = nrvwin::wide_path(path);
    if (from.empty() || to.empty())
        return false;
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        const DWORD e = GetLastError();
        const bool busy = e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION || e == ERROR_ACCESS_DENIED;
        if (!busy || attempt >= 40)
            return false;
        Sleep(50);
    }
}

} // namespace

REPLACEFILE::~REPLACEFILE() { replace_abort(this); }

bool replace_open(REPLACEFILE *w, const char *path) { return open_beside(w, path, false); }

bool replace_open_private(REPLACEFILE *w, const char *path) { return open_beside(w, path, true); }

bool replace_commit(REPLACEFILE *w)
{
    if (w->f == nullptr)
        return false;
    bool ok = std::fflush(w->f) == 0 && !std::ferror(w->f) &&
              FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(w->f)))) != 0;
    ok = std::fclose(w->f) == 0 && ok;
    w->f = nullptr;
    ok = ok && move_into_place(w->temp_path, w->path);
    if (!ok)
        remove_temp(w->temp_path);
    release(w);
    return ok;
}

void replace_abort(REPLACEFILE *w)
{
    if (w->f) {
        std::fclose(w->f);
        w->f = nullptr;
        if (w->temp_path)
            remove_temp(w->temp_path);
    }
    release(w);
}
