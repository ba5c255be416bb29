// Locates the shared Wycheproof vector files: $NORVA_VECTORS_DIR when set, else the vectors that
// sit beside the project root (one level further up when the checkout is a git worktree).
#ifndef TESTS_TEST_VECTORS_H
#define TESTS_TEST_VECTORS_H

#include <cstdlib>
#include <fstream>
#include <string>

// The path of the vector file name, or "" when no copy of the vectors can be found.
inline std::string vector_file(const std::string &name)
{
    if (const char *dir = std::getenv("NORVA_VECTORS_DIR")) {
        std::string path = std::string(dir) + "/" + name;
        if (std::ifstream(path))
            return path;
    }
    const char *root = std::getenv("NORVA_SOURCE_DIR");
    const std::string base = root ? root : "..";
    for (const char *up : {"/..", "/../.."}) {
        std::string path = base + up + "/shared/vectors/wycheproof/" + name;
        if (std::ifstream(path))
            return path;
    }
    return "";
}

#endif
