/* A C program on the installed library, built through pkg-config:
 *   cc hello_norva.c $(pkg-config --cflags --libs norva) -o hello_norva
 */
#include <stdio.h>

#include <norva.h>

int main(void)
{
    char version[64];
    int major = 0, minor = 0, release = 0, revision = 0;

    if (nrv_get_verstr(version) != NRV_OK)
        return 1;
    nrv_get_verkey(&major, &minor, &release, &revision, NULL);
    printf("norva %s (%d.%d.%d)\n", version, major, minor, release);
    return 0;
}
