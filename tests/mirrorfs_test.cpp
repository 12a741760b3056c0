#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <ostream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/mirror.h"
#include "tests/testsupport.h"

using namespace zorvaku::test;
using namespace std::chrono_literals;
using Errors = std::vector<int>;
using Lines = std::vector<std::string>;

namespace {

// errno when result is a failure, 0 otherwise.
int ErrorOf(long result)
{
    return result < 0 ? errno : 0;
}

int Open(const std::string& path, int flags)
{
    return ::open(path.c_str(), flags | O_CLOEXEC, 0644);
}

// The syncs of one round of FailTest, in order: a file and a directory whose
// paths hold "part", a file whose path does not, and the mount's root
// directory, "/".
struct Sync {
    const char* path;
    bool dataOnly;  // fdatasync, else fsync
};
const Sync Round[] = {
    {"a.part", false}, {"a.part", true}, {"dir.part", false}, {"dir.part", true}, {"b", false}, {"b", true}, {"", false}};
constexpr int RoundSize = sizeof Round / sizeof *Round;

struct FailCase {
    const char* name;
    std::vector<std::string> options;
    std::vector<int> failing;  // which syncs of three rounds fail, counted from 0
};

void PrintTo(const FailCase& c, std::ostream* out)
{
    *out << c.name;
}

const FailCase FailCases[] = {
    {"TheSecondFsyncOfAMatchingFile", {"--fail", "fsync:part:2"}, {RoundSize}},
    {"TheSecondFdatasyncOfAMatchingFile", {"--fail", "fdatasync:part:2"}, {RoundSize + 1}},
    // fsync and fdatasync of a directory are both fsyncdir.
    {"TheSecondSyncOfAMatchingDirectory", {"--fail", "fsyncdir:part:2"}, {3}},
    // An empty text matches every path, "/" too.
    {"TheFourthSyncOfAnyDirectory", {"--fail", "fsyncdir::4"}, {RoundSize + 2}},
    {"TwoPointsEachCountingOnItsOwn", {"--fail", "fsync:part:1", "--fail", "fdatasync:b:3"}, {0, 2 * RoundSize + 5}},
};

class FailTest : public testing::TestWithParam<FailCase> {};

// Three rounds of syncs through the mount: exactly the chosen ones fail, with
// EIO, and every other sync, before them and after, is done.
TEST_P(FailTest, FailsExactlyTheChosenSyncs)
{
    TempDir dir;
    MirrorMount fs(dir.path());
    WriteFile(fs.Backing() + "/a.part", "a");
    WriteFile(fs.Backing() + "/b", "b");
    ::mkdir((fs.Backing() + "/dir.part").c_str(), 0755);
    if (!fs.Mount(GetParam().options))
        ZORVAKU_SKIP_OR_FAIL(fs.Error());
    Errors errors, expected(3 * RoundSize, 0);
    for (const int failing : GetParam().failing)
        expected[failing] = EIO;
    for (int round = 0; round < 3; ++round)
        for (const Sync& sync : Round) {
            const int fd = Open(fs / sync.path, O_RDONLY);
            errors.push_back(ErrorOf(sync.dataOnly ? ::fdatasync(fd) : ::fsync(fd)));
            ::close(fd);
        }
    EXPECT_EQ(errors, expected);
}

INSTANTIATE_TEST_SUITE_P(Points, FailTest, testing::ValuesIn(FailCases),
    [](const testing::TestParamInfo<FailCase>& info) { return std::string(info.param.name); });

struct LockCase {
    const char* name;
    std::vector<std::string> options;
    Errors errors;  // of the steps of LocksTest
};

void PrintTo(const LockCase& c, std::ostream* out)
{
    *out << c.name;
}

const LockCase LockCases[] = {
    // The kernel keeps them, as it did before the file system could see any.
    {"KeptByTheKernel", {}, {0, EWOULDBLOCK, 0, 0, 0, 0}},
    // Kept by the file system, to see them for a hold, by the same rules.
    {"KeptByTheFileSystemForAHold", {"--hold", "flock:nothing:1"}, {0, EWOULDBLOCK, 0, 0, 0, 0}},
    // None taken; the backing directory's own locks still work.
    {"Refused", {"--no-locks"}, {ENOLCK, ENOLCK, 0, ENOLCK, ENOLCK, ENOLCK}},
};

class LocksTest : public testing::TestWithParam<LockCase> {};

// flock(2) on one file through two open files of the mount and one of the
// backing directory: an exclusive lock keeps out a shared one on the mount
// but not on the backing directory, the two views' locks being apart; the
// holder changes it to shared, which another shares; once the holder is
// closed, its lock is gone.
TEST_P(LocksTest, FlockThroughTheMount)
{
    TempDir dir;
    MirrorMount fs(dir.path());
    WriteFile(fs.Backing() + "/f", "f");
    if (!fs.Mount(GetParam().options))
        ZORVAKU_SKIP_OR_FAIL(fs.Error());
    const int first = Open(fs / "f", O_RDONLY), second = Open(fs / "f", O_RDONLY);
    const int behind = Open(fs.Backing() + "/f", O_RDONLY);
    Errors errors;
    errors.push_back(ErrorOf(::flock(first, LOCK_EX | LOCK_NB)));
    errors.push_back(ErrorOf(::flock(second, LOCK_SH | LOCK_NB)));
    errors.push_back(ErrorOf(::flock(behind, LOCK_EX | LOCK_NB)));
    errors.push_back(ErrorOf(::flock(first, LOCK_SH | LOCK_NB)));
    errors.push_back(ErrorOf(::flock(second, LOCK_SH | LOCK_NB)));
    ::close(first);
    errors.push_back(ErrorOf(::flock(second, LOCK_EX | LOCK_NB)));
    ::close(second);
    ::close(behind);
    EXPECT_EQ(errors, GetParam().errors);
}

INSTANTIATE_TEST_SUITE_P(Locks, LocksTest, testing::ValuesIn(LockCases),
    [](const testing::TestParamInfo<LockCase>& info) { return std::string(info.param.name); });

// What a hold case does on the mount; fd is the file it keeps open, if any.
struct Steps {
    MirrorMount& fs;
    int fd = -1;
};

struct HoldCase {
    const char* name;
    std::vector<std::string> options;
    std::function<void(Steps&)> before;  // the matching operations before the one held after
    std::function<void(Steps&)> reach;   // the operation held after, answered
    Lines done;                          // the backing directory, "name=contents", at the hold
};

void PrintTo(const HoldCase& c, std::ostream* out)
{
    *out << c.name;
}

void Nothing(Steps&) {}

const HoldCase HoldCases[] = {
    {"AfterTheSecondWrite", {"--hold", "write:out:2"},
        [](Steps& s) {
            s.fd = Open(s.fs / "out", O_WRONLY | O_CREAT | O_EXCL);
            EXPECT_EQ(::write(s.fd, "one", 3), 3);
        },
        [](Steps& s) { EXPECT_EQ(::write(s.fd, "two", 3), 3); },
        {"out=onetwo", "probe=p"}},
    // The file system looks the new file up in the same request: it is not
    // held before the answer.
    {"AfterACreate", {"--hold", "create:new:1"},
        [](Steps& s) { WriteFile(s.fs / "other", "o"); },
        [](Steps& s) {
            s.fd = Open(s.fs / "new", O_WRONLY | O_CREAT | O_EXCL);
            EXPECT_GE(s.fd, 0);
        },
        {"new=", "other=o", "probe=p"}},
    {"AfterARenameMatchedOnItsNewName", {"--hold", "rename:out.done:1"}, Nothing,
        [](Steps& s) {
            WriteFile(s.fs / "out", "x");
            EXPECT_EQ(::rename((s.fs / "out").c_str(), (s.fs / "out.done").c_str()), 0);
        },
        {"out.done=x", "probe=p"}},
    // The kernel tells the file system of the last close after close()
    // returned.
    {"AfterTheLastClose", {"--hold", "release:out:1"}, Nothing,
        [](Steps& s) {
            const int fd = Open(s.fs / "out", O_WRONLY | O_CREAT | O_EXCL);
            EXPECT_EQ(::write(fd, "x", 1), 1);
            ::close(fd);
        },
        {"out=x", "probe=p"}},
    {"AfterAFlock", {"--hold", "flock:out:1"}, Nothing,
        [](Steps& s) {
            s.fd = Open(s.fs / "out", O_WRONLY | O_CREAT | O_EXCL);
            EXPECT_EQ(ErrorOf(::flock(s.fd, LOCK_EX | LOCK_NB)), 0);
        },
        {"out=", "probe=p"}},
    // Only one that succeeds counts: the first fdatasync fails on request.
    {"AfterTheFirstFdatasyncThatSucceeds", {"--fail", "fdatasync:out:1", "--hold", "fdatasync:out:1"},
        [](Steps& s) {
            s.fd = Open(s.fs / "out", O_WRONLY | O_CREAT | O_EXCL);
            EXPECT_EQ(ErrorOf(::fdatasync(s.fd)), EIO);
        },
        [](Steps& s) { EXPECT_EQ(ErrorOf(::fdatasync(s.fd)), 0); },
        {"out=", "probe=p"}},
};

class HoldTest : public testing::TestWithParam<HoldCase> {};

// No hold before the chosen operation; right after it, with that operation
// done, another one through the mount (a stat) waits until the hold is
// released, while the backing directory can be changed meanwhile.
TEST_P(HoldTest, StopsTheNextOperationUntilReleased)
{
    TempDir dir;
    MirrorMount fs(dir.path());
    WriteFile(fs.Backing() + "/probe", "p");
    if (!fs.Mount(GetParam().options))
        ZORVAKU_SKIP_OR_FAIL(fs.Error());
    Steps steps{fs};
    GetParam().before(steps);
    EXPECT_FALSE(fs.WaitForHold(200ms)) << "held too early";
    GetParam().reach(steps);
    ASSERT_TRUE(fs.WaitForHold()) << "not held";
    Lines done;
    for (const std::string& name : Listing(fs.Backing()))
        done.push_back(name + "=" + ReadFile(fs.Backing() + "/" + name));
    EXPECT_EQ(done, GetParam().done);

    auto probe = std::async(std::launch::async, [&] {
        struct stat status;
        return ErrorOf(::stat((fs / "probe").c_str(), &status));
    });
    EXPECT_EQ(probe.wait_for(300ms), std::future_status::timeout) << "an operation passed the hold";
    WriteFile(fs.Backing() + "/probe", "changed");
    fs.Release();
    if (probe.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "the release did not end the hold";
        fs.Unmount();  // which ends the waiting stat
    }
    EXPECT_EQ(probe.get(), 0);
    EXPECT_EQ(ReadFile(fs / "probe"), "changed");
    if (steps.fd >= 0)
        ::close(steps.fd);
}

INSTANTIATE_TEST_SUITE_P(Points, HoldTest, testing::ValuesIn(HoldCases),
    [](const testing::TestParamInfo<HoldCase>& info) { return std::string(info.param.name); });

// Two holds in one run, each seen and released in turn.
TEST(MirrorFsTest, HoldsAgainAtTheNextPoint)
{
    TempDir dir;
    MirrorMount fs(dir.path());
    if (!fs.Mount({"--hold", "write:out:1", "--hold", "write:out:3"}))
        ZORVAKU_SKIP_OR_FAIL(fs.Error());
    const int fd = Open(fs / "out", O_WRONLY | O_CREAT | O_EXCL);
    for (const char* bytes : {"1", "2", "3", "4"}) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(::write(fd, bytes, 1), 1);
        const bool held = bytes[0] == '1' || bytes[0] == '3';
        EXPECT_EQ(fs.WaitForHold(held ? 10000ms : 200ms), held);
        if (held)
            fs.Release();
    }
    ::close(fd);
    EXPECT_EQ(ReadFile(fs.Backing() + "/out"), "1234");
}

// Options the file system does not know, or points it has no such operation
// for, are refused rather than run as if not given.
TEST(MirrorFsTest, RefusesWhatItCannotDo)
{
    const std::vector<std::string> refused[] = {{"--fail", "write:out:1"}, {"--fail", "fsync:out"},
        {"--hold", "mkdir:d:1"}, {"--hold", "write:out:0"}, {"--locks"}};
    TempDir dir;
    MirrorMount fs(dir.path());
    for (const auto& options : refused) {
        SCOPED_TRACE(options[0]);
        EXPECT_THROW(fs.Mount(options), std::runtime_error);
    }
}

}  // namespace
