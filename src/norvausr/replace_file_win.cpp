// The file-replacing rule of replace_file.h on Windows. A file on disk (or a new name) is
// written to a temporary of ours beside it, created with CREATE_NEW (a private file with an
// owner-only DACL from the start), flushed to disk and moved into place by MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH. A device (NUL, CON, COM1, ...) is written
// in place; a secret goes to no device but the NUL sink. A directory and a read-only file are
// refused and left alone. A replaced file's attributes and explicit DACL carry over.
#include "norvausr/replace_file.h"

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "norvausr/secure_wipe.h"
#include "norvausr/win_support.h"

#include <aclapi.h>

namespace {

constexpr std::size_t kBufferSize = 4096;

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
    if (w->buffer)
        nrv_secure_wipe(w->buffer, kBufferSize);
    std::free(w->buffer);
    w->temp_path = nullptr;
    w->path = nullptr;
    w->buffer = nullptr;
    w->finished = false;
}

void remove_file(const char *path)
{
    const std::wstring p = nrvwin::wide_path(path);
    if (!p.empty())
        DeleteFileW(p.c_str());
}

// The reserved device name a path's last component is (NUL, CON, COM1, "nul.txt", ...), upper
// case, or empty.
std::string device_name(const char *path)
{
    const char *base = path;
    for (const char *c = path; *c; ++c)
        if (*c == '\\' || *c == '/' || *c == ':')
            base = c + 1;
    std::string name;
    for (const char *c = base; *c && *c != '.'; ++c)
        name += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    static const char *const kDevices[] = {"NUL", "CON", "PRN", "AUX", "CONIN$", "CONOUT$"};
    for (const char *d : kDevices)
        if (name == d)
            return name;
    if (name.size() == 4 && (name.compare(0, 3, "COM") == 0 || name.compare(0, 3, "LPT") == 0) &&
        name[3] >= '1' && name[3] <= '9')
        return name;
    return {};
}

// Wraps a handle in the stream, with a buffer of ours. False (handle closed) on failure.
bool attach_stream(REPLACEFILE *w, HANDLE h)
{
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return false;
    }
    w->buffer = static_cast<char *>(std::calloc(1, kBufferSize));
    w->f = w->buffer ? _fdopen(fd, "wb") : nullptr;
    if (w->f == nullptr) {
        _close(fd);
        return false;
    }
    std::setvbuf(w->f, w->buffer, _IOFBF, kBufferSize);
    return true;
}

bool open_device(REPLACEFILE *w, const char *path, ReplaceMode mode)
{
    if (mode == ReplaceMode::secret && device_name(path) != "NUL")
        return false;
    const std::wstring p = nrvwin::wide_path(path);
    HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    return h != INVALID_HANDLE_VALUE && attach_stream(w, h);
}

// What the user set on a replaced file that a new file would not have: its attributes (hidden,
// system, not indexed) and an explicit DACL, carried over to the temporary before it takes the
// name. A private file is owner-only whatever the old one was, so only its attributes carry over.
void keep_settings(const std::wstring &target, DWORD attrs, HANDLE temp, const std::wstring &temp_name,
                   bool private_file)
{
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if ((attrs & kKept) != 0)
        SetFileAttributesW(temp_name.c_str(), (attrs & kKept) | FILE_ATTRIBUTE_NORMAL);
    if (private_file)
        return;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(target.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &sd) != ERROR_SUCCESS)
        return;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (dacl != nullptr && GetSecurityDescriptorControl(sd, &control, &revision)) {
        const SECURITY_INFORMATION inherit = (control & SE_DACL_PROTECTED) != 0
                                                 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                 : UNPROTECTED_DACL_SECURITY_INFORMATION;
        const SECURITY_INFORMATION which = DACL_SECURITY_INFORMATION | inherit;
        SetSecurityInfo(temp, SE_FILE_OBJECT, which, nullptr, nullptr, dacl, nullptr);
    }
    LocalFree(sd);
}

bool open_beside(REPLACEFILE *w, const char *path, ReplaceMode mode)
{
    const std::wstring target = nrvwin::wide_path(path);
    if (target.empty())
        return false;
    const DWORD attrs = GetFileAttributesW(target.c_str());
    // A directory is no file to replace, and a read-only file stays as it is, as it would for
    // opening it to write: the move would otherwise replace it.
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0)
        return false;
    nrvwin::OwnerOnly owner;
    const bool private_file = mode != ReplaceMode::plain;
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
        std::snprintf(w->temp_path, room, "%s.nrv.%lu.%u.tmp", w->path, GetCurrentProcessId(), serial);
        const std::wstring temp = nrvwin::wide_path(w->temp_path);
        h = CreateFileW(temp.c_str(), GENERIC_WRITE | WRITE_DAC, 0, private_file ? &owner.sa : nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
        if (h != INVALID_HANDLE_VALUE && attrs != INVALID_FILE_ATTRIBUTES)
            keep_settings(target, attrs, h, temp, private_file);
    }
    if (h == INVALID_HANDLE_VALUE) {
        release(w);
        return false;
    }
    if (!attach_stream(w, h)) {
        remove_file(w->temp_path);
        release(w);
        return false;
    }
    return true;
}

bool busy(DWORD e) { return e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION || e == ERROR_ACCESS_DENIED; }

// Another program holding the target open (an editor, an indexer, a virus scanner) makes the
// move fail for a moment: try again for about two seconds before giving up. The last error is
// left for the caller.
bool move_file(const std::wstring &from, const std::wstring &to, DWORD flags)
{
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), flags | MOVEFILE_WRITE_THROUGH))
            return true;
        const DWORD e = GetLastError();
        if (!busy(e) || attempt >= 40) {
            SetLastError(e);
            return false;
        }
        Sleep(50);
    }
}

} // namespace

REPLACEFILE::~REPLACEFILE() { replace_abort(this); }

bool replace_open_mode(REPLACEFILE *w, const char *path, ReplaceMode mode)
{
    replace_abort(w);
    if (path == nullptr || *path == '\0')
        return false;
    if (!device_name(path).empty())
        return open_device(w, path, mode);
    return open_beside(w, path, mode);
}

bool replace_open_new(REPLACEFILE *w, const char *path, ReplaceMode mode)
{
    replace_abort(w);
    if (path == nullptr || *path == '\0' || !device_name(path).empty())
        return false;
    return open_beside(w, path, mode);
}

bool replace_finish(REPLACEFILE *w)
{
    if (w->f == nullptr)
        return w->finished;
    const bool in_place = w->temp_path == nullptr;
    bool ok = std::fflush(w->f) == 0 && !std::ferror(w->f) &&
              (in_place || FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(w->f)))) != 0);
    ok = std::fclose(w->f) == 0 && ok;
    w->f = nullptr;
    if (!ok) {
        if (!in_place)
            remove_file(w->temp_path);
        release(w);
        return false;
    }
    w->finished = true;
    return true;
}

PlaceResult replace_place(REPLACEFILE *w, bool no_replace)
{
    if (!w->finished)
        return PlaceResult::failed;
    if (w->temp_path == nullptr) {
        release(w);
        return PlaceResult::placed;
    }
    const std::wstring from = nrvwin::wide_path(w->temp_path), to = nrvwin::wide_path(w->path);
    PlaceResult result = PlaceResult::placed;
    if (!move_file(from, to, no_replace ? 0 : MOVEFILE_REPLACE_EXISTING)) {
        const DWORD e = GetLastError();
        result = no_replace && (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) ? PlaceResult::exists
                                                                                    : PlaceResult::failed;
        DeleteFileW(from.c_str());
    }
    release(w);
    return result;
}

bool replace_commit(REPLACEFILE *w) { return replace_finish(w) && replace_place(w) == PlaceResult::placed; }

void replace_abort(REPLACEFILE *w)
{
    if (w->f) {
        std::fclose(w->f);
        w->f = nullptr;
    }
    if (w->temp_path)
        remove_file(w->temp_path);
    release(w);
}

bool replace_place_pair(REPLACEFILE *a, REPLACEFILE *b)
{
    if (!a->finished || !b->finished) {
        replace_abort(a);
        replace_abort(b);
        return false;
    }
    if (a->temp_path == nullptr || b->temp_path == nullptr) // a device: nothing to undo there
        return (replace_place(a) == PlaceResult::placed) & (replace_place(b) == PlaceResult::placed);
    // The old files step aside first, so that a target another program holds open stops the
    // pair before anything changed, and a later failure can put both back.
    REPLACEFILE *files[2] = {a, b};
    std::wstring target[2], temp[2], saved[2];
    bool moved[2] = {false, false}, placed[2] = {false, false};
    bool ok = true;
    for (int i = 0; i < 2; ++i) {
        target[i] = nrvwin::wide_path(files[i]->path);
        temp[i] = nrvwin::wide_path(files[i]->temp_path);
        saved[i] = temp[i] + L".old";
        if (GetFileAttributesW(target[i].c_str()) != INVALID_FILE_ATTRIBUTES) {
            moved[i] = ok && move_file(target[i], saved[i], MOVEFILE_REPLACE_EXISTING);
            ok = ok && moved[i];
        }
    }
    for (int i = 0; i < 2 && ok; ++i) {
        placed[i] = move_file(temp[i], target[i], MOVEFILE_REPLACE_EXISTING);
        ok = placed[i];
    }
    for (int i = 0; i < 2; ++i) {
        if (!ok) {
            if (placed[i])
                DeleteFileW(target[i].c_str());
            if (moved[i])
                move_file(saved[i], target[i], MOVEFILE_REPLACE_EXISTING);
            DeleteFileW(temp[i].c_str());
        } else if (moved[i]) {
            DeleteFileW(saved[i].c_str());
        }
        release(files[i]);
    }
    return ok;
}
