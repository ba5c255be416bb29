// Reading a secret (a passphrase) from the controlling terminal without echo.
#ifndef NORVAUSR_TERMINAL_SECRET_H
#define NORVAUSR_TERMINAL_SECRET_H

#include <cstddef>

/* Writes prompt to the terminal, reads one line with echo off (restored afterwards, also when
 * the read fails) and stores it without its line end in buf (cap bytes, NUL-terminated), its
 * length in *len. Returns 1, 0 when there is no terminal (the process has none: /dev/tty or
 * the console cannot be opened), or -1 for a line longer than cap - 1 or a read error (buf
 * wiped). Everything read passes through buffers that are wiped. */
int nrv_read_terminal_secret(const char *prompt, char *buf, std::size_t cap, std::size_t *len);

#endif
