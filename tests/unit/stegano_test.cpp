#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "test_fs.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "norva.h"
#include "norvausr/file_guard.h"
#include "norvausr/regular_file.h"
#include "stegano/carrier.h"

namespace fs = std::filesystem;

namespace {

void put32(std::string &s, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>(v >> (8 * i));
}

// A 24-bit BMP with random pixels; rows are padded to 4 bytes. A negative height is top-down.
std::string make_bmp(std::int32_t width, std::int32_t height, unsigned seed = 7)
{
    const std::size_t row = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    const std::size_t pixels = row * static_cast<std::size_t>(height < 0 ? -height : height);
    std::string s(54 + pixels, '\0');
    s[0] = 'B';
    s[1] = 'M';
    put32(s, 2, static_cast<std::uint32_t>(s.size()));
    put32(s, 10, 54);
    put32(s, 14, 40);
    put32(s, 18, static_cast<std::uint32_t>(width));
    put32(s, 22, static_cast<std::uint32_t>(height));
    s[26] = 1;
    s[28] = 24;
    put32(s, 34, static_cast<std::uint32_t>(pixels));
    std::mt19937 rng(seed);
    for (std::size_t i = 54; i < s.size(); ++i)
        s[i] = static_cast<char>(rng());
    return s;
}

// The bits a carrier holds after the header: the length byte, then the message, MSB first.
std::string carrier_bits(const std::string &msg)
{
    std::string bits;
    const std::string bytes = std::string(1, static_cast<char>(msg.size())) + msg;
    for (unsigned char b : bytes)
        for (int k = 7; k >= 0; --k)
            bits += static_cast<char>((b >> k) & 1);
    return bits;
}

class Stegano : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override
    {
        dir = scratch.path;
    }
    testfs::TempDir scratch{"norva_stegano"};

    std::string path(const char *name) const { return (dir / name).string(); }

    std::string write(const char *name, const std::string &content) const
    {
        const std::string p = path(name);
        std::FILE *f = std::fopen(p.c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
        return p;
    }

    static std::string read(const std::string &p)
    {
        std::string s;
        if (std::FILE *f = std::fopen(p.c_str(), "rb")) {
            char buf[4096];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                s.append(buf, n);
            std::fclose(f);
        }
        return s;
    }

    std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {})); }

    // Decodes p and returns the text; status in *st.
    static std::string decode(const std::string &p, const char *output, int *st)
    {
        *st = -1;
        char *t = nrv_st_decode(p.c_str(), output, st);
        std::string s = t ? t : "<null>";
        std::free(t);
        return s;
    }
};

} // namespace

// Round trips on a cover whose rows carry padding bytes; the carrier must hold the exact bit
// layout and nothing else may change.
TEST_F(Stegano, RoundTripAndExactCarrierLayout)
{
    const std::string cover = make_bmp(21, 11);
    const std::string cover_path = write("cover.bmp", cover);
    const std::string longest(54, 'Z');
    for (const std::string &msg : {std::string(), std::string("x"), std::string("hello"), longest,
                                  std::string("\x01\x7f\x80\xff high bytes")}) {
        const std::string out = path("out.bmp");
        ASSERT_EQ(NRV_OK, nrv_st_encode(cover_path.c_str(), msg.c_str(), out.c_str())) << msg;
        const std::string img = read(out);
        ASSERT_EQ(cover.size(), img.size());
        const std::string bits = carrier_bits(msg);
        for (std::size_t i = 0; i < img.size(); ++i) {
            const bool carrier = i >= 54 && i < 54 + bits.size();
            const int want = carrier ? (cover[i] & 0xfe) | bits[i - 54] : cover[i];
            ASSERT_EQ(static_cast<char>(want), img[i]) << "byte " << i << ", message \"" << msg << '"';
        }

        int st;
        const std::string msgfile = path("msg.txt");
        EXPECT_EQ(msg, decode(out, msgfile.c_str(), &st));
        EXPECT_EQ(NRV_OK, st);
        EXPECT_EQ(msg, read(msgfile));
    }
    EXPECT_EQ(3u, entries()) << "no temporary files left behind";
}

TEST_F(Stegano, CapacityAndLengthLimits)
{
    const std::string big = write("big.bmp", make_bmp(40, 40));
    EXPECT_EQ(NRVERR_FILE_TOO_SMALL, nrv_st_encode(big.c_str(), std::string(55, 'a').c_str(), path("o.bmp").c_str()));

    // 4 x 4 pixels, 102 bytes: capacity 6, and five characters need exactly 54 + 48 bytes.
    const std::string small = make_bmp(4, 4);
    ASSERT_EQ(102u, small.size());
    const std::string small_path = write("small.bmp", small);
    EXPECT_EQ(NRV_OK, nrv_st_encode(small_path.c_str(), "12345", path("five.bmp").c_str()));
    int st;
    EXPECT_EQ("12345", decode(path("five.bmp"), nullptr, &st));
    EXPECT_EQ(NRVERR_FILE_TOO_SMALL, nrv_st_encode(small_path.c_str(), "123456", path("six.bmp").c_str()));

    // Capacity 7 (5 x 3 pixels) but only 54 + 48 bytes: the bytes, not the capacity, refuse 6.
    std::string cut = make_bmp(5, 4).substr(0, 102);
    const std::string cut_path = write("cut.bmp", cut);
    EXPECT_EQ(NRVERR_FILE_TOO_SMALL, nrv_st_encode(cut_path.c_str(), "123456", path("six.bmp").c_str()));
    EXPECT_FALSE(fs::exists(path("o.bmp")));
    EXPECT_FALSE(fs::exists(path("six.bmp")));
}

TEST_F(Stegano, RefusedCoversAndOutputs)
{
    struct Case {
        const char *name;
        std::string cover;
        const char *msg;
        int status;
    } cases[] = {
        {"height0.bmp", make_bmp(8, 0), "", NRVERR_UNABLE_TO_OPEN_FILE},
        {"width0.bmp", make_bmp(0, 8), "a", NRVERR_UNABLE_TO_OPEN_FILE},
        {"tiny.bmp", make_bmp(8, 8).substr(0, 25), "a", NRVERR_UNABLE_TO_OPEN_FILE},
        {"narrow.bmp", make_bmp(2, 1), "", NRVERR_UNABLE_TO_OPEN_FILE}, // 2 * 3 / 8 = 0
        {"topdown.bmp", make_bmp(8, -8), "", NRVERR_FILE_TOO_SMALL},
        {"topdown2.bmp", make_bmp(8, -8), "abc", NRVERR_FILE_TOO_SMALL},
    };
    const std::string out = write("out.bmp", "precious");
    for (const Case &c : cases)
        EXPECT_EQ(c.status, nrv_st_encode(write(c.name, c.cover).c_str(), c.msg, out.c_str())) << c.name;

    const std::string good = write("good.bmp", make_bmp(16, 16));
    EXPECT_EQ(NRVERR_UNABLE_TO_OPEN_FILE, nrv_st_encode(path("missing.bmp").c_str(), "a", out.c_str()));
    EXPECT_EQ(NRVERR_UNABLE_TO_OPEN_FILE, nrv_st_encode(dir.string().c_str(), "a", out.c_str()));
    EXPECT_EQ(NRVERR_UNABLE_TO_OPEN_FILE, nrv_st_encode(nullptr, "a", out.c_str()));
    EXPECT_EQ(NRVERR_INVALID_NULL, nrv_st_encode(good.c_str(), nullptr, out.c_str()));
    EXPECT_EQ(NRVERR_UNABLE_TO_OPEN_FILE, nrv_st_encode(good.c_str(), "a", path("no/such/dir.bmp").c_str()));
    EXPECT_EQ(NRVERR_UNABLE_TO_OPEN_FILE, nrv_st_encode(good.c_str(), "a", dir.string().c_str()));
    EXPECT_EQ(NRVERR_UNABLE_TO_OPEN_FILE, nrv_st_encode(good.c_str(), "a", nullptr));

    EXPECT_EQ("precious", read(out)) << "a refused encode leaves the output alone";
    EXPECT_EQ(std::size(cases) + 2, entries()) << "and creates nothing";
}

#ifndef _WIN32 // FIFOs, sparse files and fork
// A cover is read whole into memory, so only a regular file of at most 4 GiB is one: a device
// or pipe is refused at once, before it is read (/dev/zero would fill memory, a pipe without
// writer block forever), and so is a file beyond 4 GiB (sparse here, so it costs no disk).
TEST_F(Stegano, CoversAreBoundedRegularFiles)
{
    const std::string fifo = path("fifo"), huge = path("huge.bmp"), out = write("out.bmp", "precious");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    std::string header = make_bmp(64, 64).substr(0, 54);
    {
        std::FILE *f = std::fopen(huge.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        std::fwrite(header.data(), 1, header.size(), f);
        std::fclose(f);
        ASSERT_EQ(0, truncate(huge.c_str(), static_cast<off_t>(0x100000001LL)));
    }
    // In a child with an alarm: reading /dev/zero or waiting on the pipe would never end.
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        bool ok = nrv_st_encode(fifo.c_str(), "a", out.c_str()) == NRVERR_UNABLE_TO_OPEN_FILE; // no writer
        const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK); // a writer that never writes
        for (const std::string &source : {std::string("/dev/zero"), fifo, huge})
            ok = ok && nrv_st_encode(source.c_str(), "a", out.c_str()) == NRVERR_UNABLE_TO_OPEN_FILE;
        close(writer);
        _exit(ok && writer >= 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ("precious", read(out));
}

// "At most 4 GiB": a cover of exactly 4 GiB opens, one byte more does not (sparse files; the
// opener is asked directly, so that nothing reads 4 GiB into memory here).
TEST_F(Stegano, TheCoverBoundIsFourGiBInclusive)
{
    for (const std::uint64_t bytes : {stegano::kMaxImageBytes, stegano::kMaxImageBytes + 1}) {
        const std::string p = path("sparse.bmp");
        std::FILE *f = std::fopen(p.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        std::fclose(f);
        ASSERT_EQ(0, truncate(p.c_str(), static_cast<off_t>(bytes)));
        std::uint64_t size = 0;
        NrvFileGuard g{open_regular_file(p.c_str(), stegano::kMaxImageBytes, &size)};
        EXPECT_EQ(bytes <= 0x100000000ull, g.f != nullptr) << bytes << " bytes";
        if (g.f != nullptr)
            EXPECT_EQ(bytes, size);
    }
    EXPECT_EQ(0x100000000ull, stegano::kMaxImageBytes);
}

// Decoding reads at most 54 + 8 * 256 bytes, so any readable file is an image: a pipe (named or
// not, /dev/stdin), a device, a file of any size. Only a directory is refused.
TEST_F(Stegano, ImagesAreReadFromAnyReadableFile)
{
    const std::string cover = write("cover.bmp", make_bmp(40, 40)), image = path("image.bmp");
    ASSERT_EQ(NRV_OK, nrv_st_encode(cover.c_str(), "through a pipe", image.c_str()));
    const std::string bytes = read(image);
    const std::string fifo = path("fifo"), huge = path("huge.bmp");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    {
        std::FILE *f = std::fopen(huge.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        ASSERT_EQ(0, truncate(huge.c_str(), static_cast<off_t>(0x100000001LL)));
    }
    // In a child with an alarm, so that a read that waits fails the test instead of hanging it.
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        bool ok = true;
        int st = -1;
        // A named pipe with a writer that sends the image and closes.
        // The writers get alarms of their own (a child's alarm is not inherited): a writer
        // left waiting for a reader would otherwise hold the test runner's output open.
        if (const pid_t w = fork(); w == 0) {
            alarm(30);
            const int fd = open(fifo.c_str(), O_WRONLY);
            const bool sent = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
            _exit(sent ? 0 : 1);
        }
        ok = ok && decode(fifo, nullptr, &st) == "through a pipe" && st == NRV_OK;
        // /dev/stdin on an anonymous pipe.
        int fds[2];
        ok = ok && pipe(fds) == 0;
        if (const pid_t w = fork(); w == 0) {
            alarm(30);
            close(fds[0]);
            const bool sent = ::write(fds[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
            _exit(sent ? 0 : 1);
        }
        close(fds[1]);
        ok = ok && dup2(fds[0], 0) == 0;
        ok = ok && decode("/dev/stdin", nullptr, &st) == "through a pipe" && st == NRV_OK;
        // Only zero bits: the empty message.
        ok = ok && decode("/dev/zero", nullptr, &st).empty() && st == NRV_OK;
        ok = ok && decode(huge, nullptr, &st) == "through a pipe" && st == NRV_OK;
        int ws = 0;
        while (wait(&ws) > 0)
            ok = ok && WIFEXITED(ws) && WEXITSTATUS(ws) == 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}
#endif

TEST_F(Stegano, ADirectoryIsNeitherCoverNorImage)
{
    int st = -1;
    EXPECT_EQ("<null>", decode(dir.string(), nullptr, &st));
    EXPECT_EQ(NRVERR_UNABLE_TO_OPEN_FILE, st);
    EXPECT_EQ(NRVERR_UNABLE_TO_OPEN_FILE, nrv_st_encode(dir.string().c_str(), "a", path("out.bmp").c_str()));
    EXPECT_EQ(0u, entries());
}

TEST_F(Stegano, EncodeOverItsOwnCover)
{
    const std::string p = write("self.bmp", make_bmp(10, 10));
    ASSERT_EQ(NRV_OK, nrv_st_encode(p.c_str(), "in place", p.c_str()));
    int st;
    EXPECT_EQ("in place", decode(p, nullptr, &st));
    EXPECT_EQ(1u, entries());
}

TEST_F(Stegano, DecodeFailuresAndNoMessageFile)
{
    int st;
    EXPECT_EQ("<null>", decode(path("missing.bmp"), nullptr, &st));
    EXPECT_EQ(NRVERR_UNABLE_TO_OPEN_FILE, st);
    EXPECT_EQ(nullptr, nrv_st_decode(path("missing.bmp").c_str(), nullptr, nullptr));

    const std::string img = path("img.bmp");
    ASSERT_EQ(NRV_OK, nrv_st_encode(write("c.bmp", make_bmp(16, 16)).c_str(), "secret", img.c_str()));
    EXPECT_EQ("<null>", decode(img, path("no/dir/msg.txt").c_str(), &st));
    EXPECT_EQ(NRVERR_UNABLE_TO_OPEN_FILE, st);
    EXPECT_EQ("secret", decode(img, nullptr, &st));
    EXPECT_EQ(NRV_OK, st);
    EXPECT_EQ(2u, entries()) << "a null output path writes no file";

    const std::string old = write("msg.txt", "an older and longer message file");
    EXPECT_EQ("secret", decode(img, old.c_str(), &st));
    EXPECT_EQ("secret", read(old)) << "the message file is replaced, not appended to";
}

// Bytes missing at the end read as ones: a cut image decodes to 0xFF for the missing part.
TEST_F(Stegano, TruncatedImagesDecodeOnes)
{
    const std::string img = path("img.bmp");
    ASSERT_EQ(NRV_OK, nrv_st_encode(write("c.bmp", make_bmp(16, 16)).c_str(), "abcdef", img.c_str()));
    const std::string full = read(img);
    int st;
    // Cut after two message bytes and four bits of the third.
    const std::string cut = write("cut.bmp", full.substr(0, 54 + 8 + 16 + 4));
    const std::string got = decode(cut, nullptr, &st);
    EXPECT_EQ(NRV_OK, st);
    EXPECT_EQ(std::string("ab") + static_cast<char>(('c' & 0xf0) | 0x0f) + "\xff\xff\xff", got);

    // No carrier byte at all: the length reads as 255 and every byte as 0xFF.
    const std::string header_only = write("hdr.bmp", full.substr(0, 30));
    EXPECT_EQ(std::string(255, '\xff'), decode(header_only, nullptr, &st));
}
