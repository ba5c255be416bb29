// The Windows console: CONIN$ with ENABLE_ECHO_INPUT cleared.
#include "norvausr/terminal_secret.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>

#include "norvausr/secure_wipe.h"

int nrv_read_terminal_secret(const char *prompt, char *buf, std::size_t cap, std::size_t *len)
{
    *len = 0;
    if (cap == 0)
        return -1;
    buf[0] = '\0';
    HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE)
        return 0;
    HANDLE out = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    const bool have_mode = GetConsoleMode(in, &mode) != 0;
    if (have_mode)
        SetConsoleMode(in, (mode | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    DWORD written = 0;
    if (out != INVALID_HANDLE_VALUE && prompt && *prompt)
        WriteFile(out, prompt, static_cast<DWORD>(std::strlen(prompt)), &written, nullptr);
    int result = 1;
    std::size_t n = 0;
    for (;;) {
        char c = 0;
        DWORD got = 0;
        if (!ReadFile(in, &c, 1, &got, nullptr) || got == 0) {
            result = n > 0 ? 1 : -1;
            break;
        }
        if (c == '\n')
            break;
        if (c == '\r')
            continue;
        if (n + 1 >= cap) {
            result = -1;
            break;
        }
        buf[n++] = c;
    }
    if (have_mode)
        SetConsoleMode(in, mode);
    if (out != INVALID_HANDLE_VALUE) {
        WriteFile(out, "\r\n", 2, &written, nullptr);
        CloseHandle(out);
    }
    CloseHandle(in);
    if (result != 1) {
        nrv_secure_wipe(buf, cap);
        return -1;
    }
    buf[n] = '\0';
    *len = n;
    return 1;
}
