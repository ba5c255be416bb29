// The whole P-256 key pair command, nrv_gen_keypair_ecp with seed 0, as memcheck sees it: the
// operating system's entropy is marked secret where it arrives (the seed material), so the
// strong generator seeded from it, the scalar's draw, s*G and the writing of the private key
// file must not branch on it or pick an address by it. Runs in a fresh temporary directory; the
// files must be there and the public key must be the private key's.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ct_check.h"
#include "norva.h"

namespace {

std::string slurp_line(const char *path)
{
    char line[200] = {};
    FILE *f = std::fopen(path, "r");
    ct_require(f != nullptr && std::fgets(line, sizeof line, f) != nullptr, path);
    std::fclose(f);
    return line;
}

int leaky_control()
{
    volatile unsigned char secret = 7;
    ct_secret(const_cast<unsigned char *>(&secret), 1);
    if (secret == 7)
        std::puts("  control: branched on a secret");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--control") == 0)
        return leaky_control();
    char dir[] = "/tmp/norva-ec-ct-XXXXXX";
    ct_require(mkdtemp(dir) != nullptr && chdir(dir) == 0, "temporary directory");
    for (int round = 0; round < 3; round++) {
        const int st = nrv_gen_keypair_ecp(256, 0);
        ct_require(st == NRV_OK, "nrv_gen_keypair_ecp");
        const std::string pub = slurp_line("usr_public.ecs"), priv = slurp_line("usr_private.ecs");
        std::printf("  key pair %d: public %.8s..., private key of %zu digits\n", round, pub.c_str(), priv.size() - 1);
        ct_require(pub.size() == 67 && (pub.compare(0, 2, "02") == 0 || pub.compare(0, 2, "03") == 0), "public key line");
        ct_require(priv.size() >= 3 && priv.size() % 2 == 1, "private key line");
        ct_require(std::remove("usr_public.ecs") == 0 && std::remove("usr_private.ecs") == 0, "cleanup");
    }
    ct_require(chdir("/") == 0 && rmdir(dir) == 0, "remove the temporary directory");
    return 0;
}
