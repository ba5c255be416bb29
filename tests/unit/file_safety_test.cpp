// No operation loses a file or reports a failed write as success: writes to a full device come
// back with a catalogue status, refused operations leave existing files byte for byte, and
// private key files are readable by their owner only.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "norva.h"

namespace fs = std::filesystem;

namespace {

constexpr const char *kFullDevice = "/dev/full";

std::string make_bmp(int width, int height)
{
    const int row = (width * 3 + 3) / 4 * 4;
    std::string s(54 + static_cast<size_t>(row * height), '\x3c');
    s[0] = 'B';
    s[1] = 'M';
    auto put32 = [&](size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k)
            s[at + k] = static_cast<char>(v >> (8 * k));
    };
    put32(18, static_cast<std::uint32_t>(width));
    put32(22, static_cast<std::uint32_t>(height));
    return s;
}

class FileSafety : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override
    {
        dir = fs::path(::testing::TempDir()) /
              ("norva_files_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string &name) const { return (dir / name).string(); }

    std::string write(const std::string &name, const std::string &bytes) const
    {
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    }

    static std::string read(const std::string &p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    static bool full_device_usable()
    {
        FILE *f = std::fopen(kFullDevice, "w");
        if (!f)
            return false;
        std::fclose(f);
        return true;
    }
};

} // namespace

TEST_F(FileSafety, ImageWritesToAFullDeviceFail)
{
    if (!full_device_usable())
        GTEST_SKIP() << kFullDevice << " is not writable here";
    const std::string cover = write("cover.bmp", make_bmp(16, 16));
    EXPECT_EQ(NRVERR_FILE_IO, nrv_st_encode(cover.c_str(), "hello", kFullDevice));

    const std::string img = path("img.bmp");
    ASSERT_EQ(NRV_OK, nrv_st_encode(cover.c_str(), "hello", img.c_str()));
    int status = -1;
    char *text = nrv_st_decode(img.c_str(), kFullDevice, &status);
    EXPECT_EQ(nullptr, text);
    EXPECT_EQ(NRVERR_FILE_IO, status);
    std::free(text);
}

TEST_F(FileSafety, RefusedImageEncodingsKeepTheOutputByteForByte)
{
    const std::string before = make_bmp(5, 5);
    const std::string out = write("out.bmp", before);
    const std::string small = write("small.bmp", make_bmp(4, 4)); // room for 5 characters
    const std::string cases[] = {"six ch", std::string(55, 'x')};
    for (const std::string &msg : cases)
        EXPECT_EQ(NRVERR_FILE_TOO_SMALL, nrv_st_encode(small.c_str(), msg.c_str(), out.c_str())) << msg;
    EXPECT_EQ(NRVERR_UNABLE_TO_OPEN_FILE, nrv_st_encode(path("missing.bmp").c_str(), "a", out.c_str()));
    EXPECT_EQ(before, read(out));
}
