#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "norvausr/replace_file.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs check in a child process that has no override of file permissions (root gives it up by
// becoming nobody, who then owns dir). 0: check held, 1: it failed, 2: privileges not dropped.
template <class F>
int unprivileged(const fs::path &dir, F check)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 &&
            (chown(dir.c_str(), 65534, 65534) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return 2;
    return WEXITSTATUS(status);
}

bool write_through(const fs::path &p, const char *text, bool commit)
{
    REPLACEFILE w;
    if (!replace_open(&w, p.c_str()))
        return false;
    std::fputs(text, w.f);
    return commit ? replace_commit(&w) : true;
}

} // namespace

TEST(ReplaceFile, ReplacesWholeOrNotAtAll)
{
    char tmpl[] = "/tmp/norva_replace_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    const fs::path dir = tmpl;
    const fs::path target = dir / "target";

    ASSERT_TRUE(write_through(target, "first", true));
    EXPECT_EQ("first", slurp(target));

    // Dropped before commit: the old content stays and the new file is gone.
    ASSERT_TRUE(write_through(target, "second", false));
    EXPECT_EQ("first", slurp(target));
    EXPECT_EQ(1, std::distance(fs::directory_iterator(dir), {}));

    // A replaced file keeps its permission bits; a link keeps naming the file it named.
    ASSERT_EQ(0, chmod(target.c_str(), 0640));
    fs::create_symlink(target, dir / "link");
    ASSERT_TRUE(write_through(dir / "link", "third", true));
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ("third", slurp(target));
    struct stat st;
    ASSERT_EQ(0, stat(target.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);

    // Devices are written in place, directories refused.
    EXPECT_TRUE(write_through("/dev/null", "gone", true));
    EXPECT_FALSE(write_through(dir, "no", true));
    EXPECT_FALSE(write_through(dir / "missing" / "x", "no", true));
    EXPECT_EQ(2, std::distance(fs::directory_iterator(dir), {}));
    fs::remove_all(dir);
}

// A target whose name is as long as the directory allows has no room for a suffix: it is still
// written (plain and private), and a name that cannot exist is refused with nothing left over.
TEST(ReplaceFile, NamesAtTheLengthLimit)
{
    char tmpl[] = "/tmp/norva_replace_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    const fs::path dir = tmpl;
    const long name_max = pathconf(tmpl, _PC_NAME_MAX);
    ASSERT_GT(name_max, 40);
    const fs::path longest = dir / std::string(static_cast<std::size_t>(name_max), 'n');

    ASSERT_TRUE(write_through(longest, "first", true));
    EXPECT_EQ("first", slurp(longest));
    ASSERT_TRUE(write_through(longest, "second", true));
    EXPECT_EQ("second", slurp(longest));
    {
        REPLACEFILE w;
        ASSERT_TRUE(replace_open_private(&w, longest.c_str()));
        std::fputs("private", w.f);
        ASSERT_TRUE(replace_commit(&w));
        struct stat st;
        ASSERT_EQ(0, stat(longest.c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 07777);
    }
    EXPECT_EQ("private", slurp(longest));
    ASSERT_TRUE(write_through(longest, "dropped", false));
    EXPECT_EQ("private", slurp(longest));

    EXPECT_FALSE(write_through(dir / std::string(static_cast<std::size_t>(name_max) + 1, 'n'), "no", true));
    EXPECT_EQ(1, std::distance(fs::directory_iterator(dir), {}));
    fs::remove_all(dir);
}

// Opening a write-protected file to write fails; replacing it must fail the same way and leave
// it alone, plain or private.
TEST(ReplaceFile, WriteProtectedTargetIsLeftAlone)
{
    char tmpl[] = "/tmp/norva_replace_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    const fs::path dir = tmpl;
    const int result = unprivileged(dir, [&] {
        const fs::path ro = dir / "readonly", rw = dir / "writable";
        if (!write_through(ro, "keep", true) || chmod(ro.c_str(), 0444) != 0)
            return false;
        REPLACEFILE w;
        const bool refused = !write_through(ro, "lost", true) && !replace_open_private(&w, ro.c_str());
        return refused && slurp(ro) == "keep" && write_through(rw, "fine", true) &&
               slurp(rw) == "fine" && std::distance(fs::directory_iterator(dir), {}) == 2;
    });
    fs::remove_all(dir);
    if (result == 2)
        GTEST_SKIP() << "cannot run without permission override here";
    EXPECT_EQ(0, result);
}
