// Locates the Wycheproof vector files that the repository carries under tests/vectors/wycheproof
// ($NORVA_VECTORS_DIR, when set, names another copy to use first).
#ifndef TESTS_TEST_VECTORS_H
#define TESTS_TEST_VECTORS_H

#include <cstdlib>
#include <fstream>
#include <string>

// The path of the vector file name, or "" when no copy of it can be found.
inline std::string vector_file(const std::string &name)
{
    if (const char *dir = std::getenv("NORVA_VECTORS_DIR")) {
        std::string path = std::string(dir) + "/" + name;
        if (std::ifstream(path))
            return path;
    }
    const char *root = std::getenv("NORVA_SOURCE_DIR");
    std::string path = std::string(root ? root : "..") + "/tests/vectors/wycheproof/" + name;
    return std::ifstream(path) ? path : "";
}

#endif
