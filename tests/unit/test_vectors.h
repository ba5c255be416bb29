// Locates the Wycheproof vector files carried in tests/vectors/wycheproof/.
#ifndef TESTS_TEST_VECTORS_H
#define TESTS_TEST_VECTORS_H

#include <cstdlib>
#include <fstream>
#include <string>

// The path of the vector file name, or "" when it cannot be opened (a test then fails: the
// files are part of the checkout). The source tree comes from $NORVA_SOURCE_DIR, which CTest
// sets, else from the build's own record of it.
inline std::string vector_file(const std::string &name)
{
    const char *root = std::getenv("NORVA_SOURCE_DIR");
    const std::string base = root ? root : NORVA_TEST_SOURCE_DIR;
    std::string path = base + "/tests/vectors/wycheproof/" + name;
    return std::ifstream(path) ? path : "";
}

#endif
