/*
 * Checks the path helpers and MD5Compute. AppPath is the canonical /proc/self/exe, AppDir is the
 * text before its last slash, and ResDir appends "/../cache/". ScopedAppPath replaces the path for
 * its lifetime, and nested overrides restore in reverse order. MD5Compute is compared with known
 * digests, with input that has an embedded zero byte, and with the md5sum tool.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/utilities.h"

namespace {

TEST(Paths, AppPathIsTheCanonicalRunningExecutable) {
    const std::string path = Utilities::AppPath();
    EXPECT_EQ(path, std::filesystem::canonical("/proc/self/exe").string());
    EXPECT_EQ(Utilities::AppDir(), path.substr(0, path.rfind('/')));
    EXPECT_EQ(Utilities::ResDir(), Utilities::AppDir() + "/../cache/");
}

TEST(Paths, FoldersAreDerivedFromTheExecutablePath) {
    struct Case {
        std::string exe, dir, res;
    };
    // For "/prog" the last slash is at index 0, so AppDir is empty and ResDir is "/../cache/".
    for (const Case& c : {Case{"/opt/app/bin/prog", "/opt/app/bin", "/opt/app/bin/../cache/"},
                          Case{"/prog", "", "/../cache/"}}) {
        Utilities::ScopedAppPath scoped(c.exe);
        EXPECT_EQ(Utilities::AppPath(), c.exe);
        EXPECT_EQ(Utilities::AppDir(), c.dir) << c.exe;
        EXPECT_EQ(Utilities::ResDir(), c.res) << c.exe;
    }
}

// Closing the inner scope brings back the outer override, and closing the outer one brings back
// the real executable path.
TEST(Paths, ScopedOverridesNestAndRestore) {
    const std::string real = Utilities::AppPath();
    {
        Utilities::ScopedAppPath outer("/a/bin/x");
        {
            Utilities::ScopedAppPath inner("/b/bin/y");
            EXPECT_EQ(Utilities::AppDir(), "/b/bin");
        }
        EXPECT_EQ(Utilities::AppDir(), "/a/bin");
    }
    EXPECT_EQ(Utilities::AppPath(), real);
}

struct Md5Case {
    std::string text, digest;
};

TEST(MD5, MatchesTheReferenceDigests) {
    // RFC 1321, appendix A.5
    const std::vector<Md5Case> cases = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Md5Case& c : cases) {
        EXPECT_EQ(Utilities::MD5Compute(c.text), c.digest) << c.text;
    }
}

TEST(MD5, StopsAtTheFirstZeroByte) {
    // A 7-byte string with a zero at index 3 hashes the same as "abc", so the input is read only
    // up to the first zero byte.
    EXPECT_EQ(Utilities::MD5Compute(std::string("abc\0def", 7)), Utilities::MD5Compute("abc"));
}

TEST(MD5, AgreesWithTheSystemTool) {
    // The test is skipped where md5sum is missing. printf %s adds no trailing newline, and the
    // first 32 characters of md5sum's output are the hex digest.
    if (std::system("command -v md5sum >/dev/null 2>&1") != 0) GTEST_SKIP() << "md5sum not installed";
    FILE* pipe = ::popen("printf %s events | md5sum", "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[64] = {0};
    ASSERT_NE(std::fgets(buffer, sizeof buffer, pipe), nullptr);
    ::pclose(pipe);
    EXPECT_EQ(Utilities::MD5Compute("events"), std::string(buffer, 32));
}

}  // namespace
