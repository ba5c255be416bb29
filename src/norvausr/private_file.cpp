#include "norvausr/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FILE *nrv_create_private_file(const char *path)
{
    if (path == nullptr || path[0] == '\0')
        return nullptr;
    // No O_TRUNC here: an existing file is emptied only once it is known to be private, so a
    // failure leaves it as it was. The mode given to open only applies to a new file; fchmod
    // narrows a replaced one (chmod by name would race with a rename of the path).
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    if (fchmod(fd, 0600) != 0 || ftruncate(fd, 0) != 0) {
        close(fd);
        return nullptr;
    }
    FILE *f = fdopen(fd, "w");
    if (f == nullptr)
        close(fd);
    return f;
}
