// The POSIX terminal: /dev/tty with ECHO cleared through termios.
#include "norvausr/terminal_secret.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "norvausr/secure_wipe.h"

int nrv_read_terminal_secret(const char *prompt, char *buf, std::size_t cap, std::size_t *len)
{
    *len = 0;
    if (cap == 0)
        return -1;
    buf[0] = '\0';
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    termios old{};
    const bool have_modes = tcgetattr(fd, &old) == 0;
    if (have_modes) {
        termios quiet = old;
        quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
        quiet.c_lflag |= ICANON;
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    if (prompt && *prompt) {
        const ssize_t ignored = write(fd, prompt, std::strlen(prompt));
        (void)ignored;
    }
    int result = 1;
    std::size_t n = 0;
    for (;;) {
        char c = 0;
        const ssize_t got = read(fd, &c, 1);
        if (got <= 0) {
            result = n > 0 ? 1 : -1;
            break;
        }
        if (c == '\n' || c == '\r')
            break;
        if (n + 1 >= cap) {
            result = -1;
            break;
        }
        buf[n++] = c;
    }
    if (have_modes)
        tcsetattr(fd, TCSAFLUSH, &old);
    const ssize_t ignored = write(fd, "\n", 1);
    (void)ignored;
    close(fd);
    if (result != 1) {
        nrv_secure_wipe(buf, cap);
        return -1;
    }
    buf[n] = '\0';
    *len = n;
    return 1;
}
