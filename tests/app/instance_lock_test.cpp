/*
 * Exercises instance_lock::acquire, which opens a lock file and holds a lock on it, returning a
 * descriptor, or -1 after writing an error line. A fixture gives each test a fresh TempStage and a
 * lock path inside it. One helper tries the lock from a forked child, and another captures
 * standard error around an attempt that must fail. The cases check the file's mode and
 * close-on-exec flag and that closing the descriptor releases the lock. They also check that
 * symlinks, FIFOs, directories, hard links and missing folders are refused and that whatever was
 * already at the path is left as it was.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "app/instance_lock.h"
#include "temp_stage.h"

using talvoro_test::slurp;
using talvoro_test::spit;
using talvoro_test::TempStage;

namespace {

class InstanceLock : public testing::Test {
protected:
    // Acquires in a child process (the lock belongs to the open file description,
    // so only another process shows the refusal) and returns its exit status:
    // 0 when it got the lock.
    int acquireInChild() {
        // std::_Exit ends the child at once, so no destructors or exit handlers run on the child's
        // copy of the fixture and test state; only the exit code reports the result.
        pid_t child = ::fork();
        if (child == 0) {
            const int fd = instance_lock::acquire(lockPath);
            std::_Exit(fd >= 0 ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child that did not exit normally, for example one killed by a signal, gives -1, which
        // differs from both 0 (locked) and 1 (refused).
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Refusals are reported on standard error, so it is captured and returned for message checks.
    // A descriptor returned by mistake is closed so the lock is not left held for the rest of the
    // test.
    std::string acquireExpectingRefusal() {
        testing::internal::CaptureStderr();
        const int fd = instance_lock::acquire(lockPath);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(fd, -1);
        if (fd >= 0) ::close(fd);
        return err;
    }

    TempStage stage;
    // Members initialise in declaration order, so stage must stay declared above lockPath, whose
    // initialiser calls stage.root().
    std::string lockPath = stage.root() + "/talvoro.lock";
};

TEST_F(InstanceLock, CreatesTheFileWithMode0666AndHoldsTheLock) {
    // With umask 022 a new file would normally lose group and other write bits, so getting 0666
    // shows that acquire sets the mode itself. The umask is restored at once so later steps create
    // files as usual.
    const mode_t old = ::umask(022);
    const int fd = instance_lock::acquire(lockPath);
    ::umask(old);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::stat(lockPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    // The parent still holds the lock here, so the child exits 1; after the close below the same
    // call exits 0.
    EXPECT_EQ(acquireInChild(), 1) << "a second holder is refused";
    ::close(fd);
    EXPECT_EQ(acquireInChild(), 0) << "closing releases the lock";
    EXPECT_TRUE(std::filesystem::exists(lockPath)) << "the file stays";
}

TEST_F(InstanceLock, SecondInstanceIsToldInTheLogFormat) {
    const int fd = instance_lock::acquire(lockPath);
    ASSERT_GE(fd, 0);
    pid_t child = ::fork();
    // The refusal is written by the child into the shared stage's log file, which the parent then
    // reads. The line ends in a space before the newline, as every log line does.
    if (child == 0) std::_Exit(instance_lock::acquire(lockPath) >= 0 ? 0 : 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_NE(stage.logText().find("] [ERR] [main] Program has already started. Exiting. \n"), std::string::npos)
        << stage.logText();
    ::close(fd);
}

TEST_F(InstanceLock, LeftOverFileDoesNotBlock) {
    // A file left behind with a narrower mode must still be opened and have its mode set back to
    // 0666.
    spit(lockPath, "");
    ::chmod(lockPath.c_str(), 0600);
    const int fd = instance_lock::acquire(lockPath);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ::stat(lockPath.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    ::close(fd);
}

// The refusal together with the unchanged target shows that the open does not follow the link: the
// target keeps mode 0600 and its content, and the link itself stays a link.
TEST_F(InstanceLock, PlantedSymlinkIsNeitherFollowedNorChanged) {
    const std::string target = stage.root() + "/precious";
    spit(target, "secret");
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(target.c_str(), lockPath.c_str()), 0);
    const std::string err = acquireExpectingRefusal();
    EXPECT_NE(err.find("[ERR] [main] Cannot open lock file:"), std::string::npos) << err;
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(slurp(target), "secret");
    ASSERT_EQ(::lstat(lockPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// If the open followed the dangling link while creating the file, the target would now exist.
TEST_F(InstanceLock, DanglingSymlinkCreatesNothing) {
    const std::string target = stage.root() + "/would-be-created";
    ASSERT_EQ(::symlink(target.c_str(), lockPath.c_str()), 0);
    acquireExpectingRefusal();
    EXPECT_FALSE(std::filesystem::exists(target));
}

// Both kinds share one path, so each case first removes the previous plant. A FIFO could block an
// open that waits for a writer, so the test returning at all is part of the check.
TEST_F(InstanceLock, NonRegularFilesAreRefusedWithoutHanging) {
    struct Case {
        const char* what;
        int (*plant)(const std::string&);
        unsigned mode;
    };
    const Case cases[] = {
        {"fifo", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600); }, 0600u},
        {"directory", [](const std::string& p) { return ::mkdir(p.c_str(), 0700); }, 0700u},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(lockPath);
        ASSERT_EQ(c.plant(lockPath), 0) << c.what;
        const std::string err = acquireExpectingRefusal();
        EXPECT_NE(err.find("[ERR] [main] Cannot"), std::string::npos) << c.what << ": " << err;
        struct stat st {};
        ::lstat(lockPath.c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, c.mode) << c.what << ": mode untouched";
    }
}

TEST_F(InstanceLock, HardLinkToAnotherFileIsNotChmodded) {
    const std::string target = stage.root() + "/precious";
    spit(target, "secret");
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    // The hard link gives the file a link count of two, which acquire refuses before touching the
    // mode the two names share.
    ASSERT_EQ(::link(target.c_str(), lockPath.c_str()), 0);
    const std::string err = acquireExpectingRefusal();
    EXPECT_NE(err.find("is not a regular file with a single link"), std::string::npos) << err;
    struct stat st {};
    ::stat(target.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(InstanceLock, UnopenablePathIsReported) {
    // The parent folder does not exist, so the open fails and the system's error text is appended
    // to the message.
    lockPath = stage.root() + "/no/such/folder/talvoro.lock";
    const std::string err = acquireExpectingRefusal();
    EXPECT_NE(err.find("[ERR] [main] Cannot open lock file: No such file or directory"), std::string::npos) << err;
}

}  // namespace
