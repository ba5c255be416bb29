// Inputs that fuzzing found to break an operation, kept so the fault cannot come back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "norva.h"

namespace {

std::string temp_path(const char *name)
{
    return std::string(::testing::TempDir()) + "/norva_fuzzreg_" + std::to_string(getpid()) + "_" + name;
}

void write_file(const std::string &path, const std::string &bytes)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(bytes.size(), std::fwrite(bytes.data(), 1, bytes.size(), f));
    ASSERT_EQ(0, std::fclose(f));
}

// A 102-byte cover whose header claims the given size.
std::string cover_claiming(std::int32_t width, std::int32_t height)
{
    std::string b(102, '\x5a');
    b[0] = 'B';
    b[1] = 'M';
    for (int k = 0; k < 4; ++k) {
        b[18 + k] = static_cast<char>(static_cast<std::uint32_t>(width) >> (8 * k));
        b[22 + k] = static_cast<char>(static_cast<std::uint32_t>(height) >> (8 * k));
    }
    return b;
}

} // namespace

// The capacity of width x height x 3 / 8 overflowed 64 bits for header sizes near -2^31.
TEST(FuzzRegressions, ImageCapacityOfExtremeHeaderSizesDoesNotOverflow)
{
    const std::string cover = temp_path("cover.bmp"), out = temp_path("out.bmp");
    struct Case {
        std::int32_t w, h;
        int status;
    } cases[] = {
        {INT32_MIN, INT32_MIN, NRV_OK},             // 2^62 pixels: room for anything
        {INT32_MAX, INT32_MAX, NRV_OK},
        {INT32_MAX, INT32_MIN, NRVERR_FILE_TOO_SMALL}, // negative capacity
        {INT32_MIN, 1, NRVERR_FILE_TOO_SMALL},
    };
    for (const Case &c : cases) {
        write_file(cover, cover_claiming(c.w, c.h));
        EXPECT_EQ(c.status, nrv_st_encode(cover.c_str(), "hello", out.c_str())) << c.w << " x " << c.h;
        if (c.status == NRV_OK) {
            int status = -1;
            char *text = nrv_st_decode(out.c_str(), nullptr, &status);
            ASSERT_NE(nullptr, text);
            EXPECT_STREQ("hello", text);
            std::free(text);
        }
        std::remove(out.c_str());
    }
    std::remove(cover.c_str());
}
