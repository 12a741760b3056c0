#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <ostream>
#include <stdexcept>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/powercut.h"
#include "tests/testsupport.h"

using namespace zorvaku::test;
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

void Write(int fd, const std::string& bytes)
{
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// A new file path holding bytes, its contents synced and its name not.
void WriteSynced(const std::string& path, const std::string& bytes)
{
    const int fd = Open(path, O_WRONLY | O_CREAT | O_EXCL);
    Write(fd, bytes);
    EXPECT_EQ(::fsync(fd), 0);
    ::close(fd);
}

// fsync of path, a file (its contents) or a directory (its names).
void Sync(const std::string& path)
{
    const int fd = Open(path, O_RDONLY);
    EXPECT_EQ(ErrorOf(::fsync(fd)), 0) << path;
    ::close(fd);
}

// fsync, or fdatasync when dataOnly, of path, a file or a directory: errno,
// or 0 when it succeeds.
int SyncError(const std::string& path, bool dataOnly)
{
    const int fd = Open(path, O_RDONLY);
    const int error = ErrorOf(dataOnly ? ::fdatasync(fd) : ::fsync(fd));
    ::close(fd);
    return error;
}

void Append(const std::string& path, const std::string& bytes)
{
    const int fd = Open(path, O_WRONLY | O_APPEND);
    Write(fd, bytes);
    ::close(fd);
}

// What directory holds, a line a name, sorted: "dir/", "file=contents" (with
// " (N links)" for a file under N > 1 names), "link->target", "fifo|".
Lines Tree(const std::string& directory)
{
    Lines lines;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
        const std::string name = entry.path().lexically_relative(directory).string();
        struct stat status;
        ::lstat(entry.path().c_str(), &status);
        if (S_ISDIR(status.st_mode))
            lines.push_back(name + "/");
        else if (S_ISLNK(status.st_mode))
            lines.push_back(name + "->" + std::filesystem::read_symlink(entry.path()).string());
        else if (S_ISFIFO(status.st_mode))
            lines.push_back(name + "|");
        else
            lines.push_back(name + "=" + ReadFile(entry.path())
                + (status.st_nlink > 1 ? " (" + std::to_string(status.st_nlink) + " links)" : ""));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Makes the "dir/" and "file=contents" lines of a Tree under directory.
void MakeTree(const std::string& directory, const Lines& lines)
{
    for (const std::string& line : lines) {
        if (line.ends_with('/'))
            std::filesystem::create_directory(directory + "/" + line);
        else
            WriteFile(directory + "/" + line.substr(0, line.find('=')), line.substr(line.find('=') + 1));
    }
}

// The power is off: nothing on the mount can be seen or done.
void ExpectPowerOff(const PowerCutMount& fs)
{
    struct stat status;
    EXPECT_EQ(ErrorOf(::lstat((fs / "f").c_str(), &status)), EIO);
    EXPECT_EQ(ErrorOf(Open(fs / "late", O_WRONLY | O_CREAT)), EIO);
}

// One rule of the model: the files in the backing directory at the mount
// (durable from the start), what is done through the mount, and what the
// backing directory holds after the power cut.
struct Scenario {
    const char* name;
    Lines before;
    std::function<void(PowerCutMount&)> act;
    Lines after;
    std::vector<std::string> options = {};
};

void PrintTo(const Scenario& scenario, std::ostream* out)
{
    *out << scenario.name;
}

// The steps of a case of --fail OP:part:2, on paths durable from the start:
// add(path, text) adds text to path, sync(path) is an operation OP and
// other(path) another kind of sync, each giving 0 or its errno. Only the
// second OP on a path holding "part" fails, and it makes nothing durable;
// the first and the third, the other sync of such a path and OP on a path
// without "part" are done, the power staying on.
std::function<void(PowerCutMount&)> SecondSyncFails(std::function<void(const std::string&, const std::string&)> add,
    std::function<int(const std::string&)> sync, std::function<int(const std::string&)> other)
{
    return [=](PowerCutMount& fs) {
        add(fs / "a.part", "1");
        EXPECT_EQ(sync(fs / "a.part"), 0) << "the first";
        EXPECT_EQ(other(fs / "a.part"), 0) << "another kind of sync";
        add(fs / "b", "1");
        EXPECT_EQ(sync(fs / "b"), 0) << "another path";
        add(fs / "a.part", "2");
        EXPECT_EQ(sync(fs / "a.part"), EIO) << "the second";
        add(fs / "c.part", "3");
        EXPECT_EQ(sync(fs / "c.part"), 0) << "the third";
    };
}

// A file named text added to the directory path.
void AddToDirectory(const std::string& path, const std::string& text)
{
    WriteFile(path + "/" + text, "");
}

const Scenario Scenarios[] = {
    {"AnUnsyncedWriteIsLost", {"f=old"},
        [](PowerCutMount& fs) { WriteFile(fs / "f", "new"); },
        {"f=old"}},
    {"AnFdatasyncedWriteSurvivesWithItsLength", {"f=old contents"},
        [](PowerCutMount& fs) {
            const int fd = Open(fs / "f", O_WRONLY | O_TRUNC);
            Write(fd, "synced");
            EXPECT_EQ(::fdatasync(fd), 0);
            Write(fd, " then lost");
            ::close(fd);
        },
        {"f=synced"}},
    {"ASyncedNewFileWhoseDirectoryIsNotSyncedIsGone", {"f=x"},
        [](PowerCutMount& fs) { WriteSynced(fs / "new", "data"); },
        {"f=x"}},
    {"ASyncedNewFileInASyncedDirectoryHasItsSyncedContents", {},
        [](PowerCutMount& fs) {
            const int fd = Open(fs / "new", O_WRONLY | O_CREAT | O_EXCL);
            Write(fd, "synced");
            EXPECT_EQ(::fsync(fd), 0);
            Write(fd, " then lost");
            ::close(fd);
            Sync(fs.Path());
        },
        {"new=synced"}},
    {"ANameMadeDurableWithoutItsContentsComesBackEmpty", {},
        [](PowerCutMount& fs) {
            WriteFile(fs / "new", "never synced");
            Sync(fs.Path());
        },
        {"new="}},
    {"ARenameMadeDurableByFsyncdir", {"f=x"},
        [](PowerCutMount& fs) {
            EXPECT_EQ(::rename((fs / "f").c_str(), (fs / "g").c_str()), 0);
            Sync(fs.Path());
        },
        {"g=x"}},
    {"ARenameNotMadeDurableIsUndone", {"f=x"},
        [](PowerCutMount& fs) { EXPECT_EQ(::rename((fs / "f").c_str(), (fs / "g").c_str()), 0); },
        {"f=x"}},
    {"AFileReplacedByASyncedRename", {"f=old"},
        [](PowerCutMount& fs) {
            WriteSynced(fs / "f.new", "new");
            EXPECT_EQ(::rename((fs / "f.new").c_str(), (fs / "f").c_str()), 0);
            Sync(fs.Path());
        },
        {"f=new"}},
    {"AnUnlinkNotMadeDurableComesBack", {"f=x"},
        [](PowerCutMount& fs) { EXPECT_EQ(::unlink((fs / "f").c_str()), 0); },
        {"f=x"}},
    {"AnUnlinkMadeDurableByFsyncdir", {"f=x", "g=y"},
        [](PowerCutMount& fs) {
            EXPECT_EQ(::unlink((fs / "f").c_str()), 0);
            Sync(fs.Path());
        },
        {"g=y"}},
    {"AHardLinkComesBackAsALink", {"f=x"},
        [](PowerCutMount& fs) {
            EXPECT_EQ(::link((fs / "f").c_str(), (fs / "g").c_str()), 0);
            Sync(fs.Path());
        },
        {"f=x (2 links)", "g=x (2 links)"}},
    {"ASymbolicLinkAndAFifoMadeDurable", {},
        [](PowerCutMount& fs) {
            EXPECT_EQ(::symlink("f", (fs / "l").c_str()), 0);
            EXPECT_EQ(::mkfifo((fs / "p").c_str(), 0644), 0);
            Sync(fs.Path());
        },
        {"l->f", "p|"}},
    {"ANewDirectoryWhoseOwnNameIsNotSyncedIsGone", {},
        [](PowerCutMount& fs) {
            EXPECT_EQ(::mkdir((fs / "d").c_str(), 0755), 0);
            WriteSynced(fs / "d/f", "x");
            Sync(fs / "d");
        },
        {}},
    {"ANewDirectorySyncedAtBothLevels", {},
        [](PowerCutMount& fs) {
            EXPECT_EQ(::mkdir((fs / "d").c_str(), 0755), 0);
            WriteSynced(fs / "d/f", "x");
            Sync(fs / "d");
            Sync(fs.Path());
        },
        {"d/", "d/f=x"}},
    {"ARenameAcrossDirectoriesSyncedOnOneSideKeepsBothNames", {"a/", "a/f=x", "b/"},
        [](PowerCutMount& fs) {
            EXPECT_EQ(::rename((fs / "a/f").c_str(), (fs / "b/f").c_str()), 0);
            Sync(fs / "b");
        },
        {"a/", "a/f=x (2 links)", "b/", "b/f=x (2 links)"}},
    // The world stops in the middle: right after the second write to out
    // (which is done), nothing more is done or made durable.
    {"ACutAfterAWrite", {},
        [](PowerCutMount& fs) {
            const int fd = Open(fs / "out", O_WRONLY | O_CREAT | O_EXCL);
            Write(fd, "one");
            EXPECT_EQ(::fsync(fd), 0);
            Sync(fs.Path());
            Write(fd, "two");
            EXPECT_TRUE(fs.WaitForCut());
            EXPECT_EQ(ErrorOf(::write(fd, "three", 5)), EIO);
            EXPECT_EQ(ErrorOf(::fsync(fd)), EIO);
            ::close(fd);
            ExpectPowerOff(fs);
        },
        {"out=one"}, {"--cut-after", "write:out:2"}},
    // Right before the unlink of g, which is then not done.
    {"ACutBeforeAnUnlink", {"f=x", "g=y"},
        [](PowerCutMount& fs) {
            EXPECT_EQ(::unlink((fs / "f").c_str()), 0);
            Sync(fs.Path());
            EXPECT_EQ(ErrorOf(::unlink((fs / "g").c_str())), EIO);
            EXPECT_TRUE(fs.WaitForCut());
            ExpectPowerOff(fs);
        },
        {"g=y"}, {"--cut-before", "unlink:g:1"}},
    {"ACutBySignal", {"f=old"},
        [](PowerCutMount& fs) {
            const int fd = Open(fs / "f", O_WRONLY | O_TRUNC);
            Write(fd, "synced");
            EXPECT_EQ(::fsync(fd), 0);
            fs.PullThePlug();
            EXPECT_TRUE(fs.WaitForCut());
            EXPECT_EQ(ErrorOf(::write(fd, " late", 5)), EIO);
            ::close(fd);
            ExpectPowerOff(fs);
        },
        {"f=synced"}},
    // The crash state changes what the rebuild keeps, not the cut: after it
    // nothing is done, even where everything done before it is kept.
    {"ACutAfterAWriteWhereUnsyncedWritesAreKept", {},
        [](PowerCutMount& fs) {
            const int fd = Open(fs / "out", O_WRONLY | O_CREAT | O_EXCL);
            Write(fd, "one");
            Write(fd, "two");
            EXPECT_TRUE(fs.WaitForCut());
            EXPECT_EQ(ErrorOf(::write(fd, "three", 5)), EIO);
            ::close(fd);
            EXPECT_EQ(ErrorOf(::rename((fs / "out").c_str(), (fs / "moved").c_str())), EIO);
            ExpectPowerOff(fs);
        },
        {"out=onetwo"}, {"--crash", "kept", "--cut-after", "write:out:2"}},
    {"TheSecondFsyncOfAMatchingFileFailsAndMakesNothingDurable", {"a.part=", "b=", "c.part="},
        SecondSyncFails(Append, [](const std::string& path) { return SyncError(path, false); },
            [](const std::string& path) { return SyncError(path, true); }),
        {"a.part=1", "b=1", "c.part=3"}, {"--fail", "fsync:part:2"}},
    {"TheSecondFdatasyncOfAMatchingFileFailsAndMakesNothingDurable", {"a.part=", "b=", "c.part="},
        SecondSyncFails(Append, [](const std::string& path) { return SyncError(path, true); },
            [](const std::string& path) { return SyncError(path, false); }),
        {"a.part=1", "b=1", "c.part=3"}, {"--fail", "fdatasync:part:2"}},
    // Either call syncs a directory: fdatasync here, but fsync once "2" is
    // added, so that the second, which fails, is an fsync. The other sync is
    // of a file in the directory, whose path holds "part" too.
    {"TheSecondSyncOfAMatchingDirectoryFailsAndMakesNothingDurable", {"a.part/", "b/", "c.part/"},
        SecondSyncFails(AddToDirectory, [](const std::string& path) { return SyncError(path, !Exists(path + "/2")); },
            [](const std::string& path) { return SyncError(path + "/1", false); }),
        {"a.part/", "a.part/1=", "b/", "b/1=", "c.part/", "c.part/3="}, {"--fail", "fsyncdir:part:2"}},
};

class PowerCutTest : public testing::TestWithParam<Scenario> {};

TEST_P(PowerCutTest, TheBackingDirectoryKeepsOnlyWhatWasDurable)
{
    const Scenario& scenario = GetParam();
    TempDir dir;
    PowerCutMount fs(dir.path());
    MakeTree(fs.Backing(), scenario.before);
    if (!fs.Mount(scenario.options))
        ZORVAKU_SKIP_OR_FAIL(fs.Error());
    scenario.act(fs);
    fs.Cut();
    EXPECT_EQ(Tree(fs.Backing()), scenario.after);
}

INSTANTIATE_TEST_SUITE_P(Rules, PowerCutTest, testing::ValuesIn(Scenarios),
    [](const testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// What a crash state keeps of the files written, as "name N/M": name holds
// the first N of the M bytes written to it; "name=contents" for the rest,
// with " (N links)" for a file under N > 1 names.
Lines Kept(const std::string& directory, const std::map<std::string, std::string>& written)
{
    Lines lines;
    for (const std::string& name : Listing(directory)) {
        const std::string path = directory + "/" + name, contents = ReadFile(path);
        struct stat status;
        ::lstat(path.c_str(), &status);
        const auto bytes = written.find(name);
        std::string line = name + "=" + contents;
        if (bytes != written.end() && bytes->second.compare(0, contents.size(), contents) == 0)
            line = name + " " + std::to_string(contents.size()) + "/" + std::to_string(bytes->second.size());
        lines.push_back(line + (status.st_nlink > 1 ? " (" + std::to_string(status.st_nlink) + " links)" : ""));
    }
    return lines;
}

struct CrashState {
    const char* name;
    std::vector<std::string> options;
    Lines after;
};

void PrintTo(const CrashState& state, std::ostream* out)
{
    *out << state.name;
}

// What each state keeps of the run of CrashStateTest. The prefix state
// keeps, of the bytes added to a file since its durable contents, half,
// rounded down to a length of whole 4096-byte pages but never below the
// durable length: synced 5000 + 10000 / 2 gives 8192, grown 5000 + 100 / 2
// gives 5000, unsynced 0 + 9000 / 2 gives 4096; a file rewritten or cut
// short since it was durable keeps its durable contents.
const CrashState CrashStates[] = {
    {"Default", {},
        {"grown 5000/5100", "moved=m", "removed=r", "rewritten=original contents", "shortened 8192/8192",
            "synced 5000/15000", "unsynced 0/9000"}},
    {"Lost", {"--crash", "lost"},
        {"grown 5000/5100", "moved=m", "removed=r", "rewritten=original contents", "shortened 8192/8192",
            "synced 5000/15000", "unsynced 0/9000"}},
    {"Kept", {"--crash", "kept"},
        {"grown 5100/5100", "late 20000/20000 (2 links)", "late.link 20000/20000 (2 links)", "moved.new=m",
            "rewritten=changed", "shortened 3000/8192", "synced 15000/15000", "unsynced 9000/9000"}},
    {"Prefix", {"--crash", "prefix"},
        {"grown 5000/5100", "late 8192/20000 (2 links)", "late.link 8192/20000 (2 links)", "moved.new=m",
            "rewritten=original contents", "shortened 8192/8192", "synced 8192/15000", "unsynced 4096/9000"}},
};

class CrashStateTest : public testing::TestWithParam<CrashState> {};

// One run, the power cut at the unmount, in each crash state: files synced
// and written to since, a file whose name alone is durable, names never
// made durable, a file rewritten and one cut short since they were durable.
TEST_P(CrashStateTest, KeepsItsShareOfWhatWasNotDurable)
{
    TempDir dir;
    PowerCutMount fs(dir.path());
    std::map<std::string, std::string> written{{"synced", Pattern(15000, 1)}, {"grown", Pattern(5100, 2)},
        {"unsynced", Pattern(9000, 3)}, {"late", Pattern(20000, 4)}, {"shortened", Pattern(8192, 5)}};
    written["late.link"] = written["late"];
    MakeTree(fs.Backing(), {"moved=m", "removed=r", "rewritten=original contents"});
    WriteFile(fs.Backing() + "/shortened", written["shortened"]);
    if (!fs.Mount(GetParam().options))
        ZORVAKU_SKIP_OR_FAIL(fs.Error());

    for (const auto& [name, synced] : {std::pair{"synced", 5000}, std::pair{"grown", 5000}}) {
        const int fd = Open(fs / name, O_WRONLY | O_CREAT | O_EXCL);
        Write(fd, written[name].substr(0, synced));
        EXPECT_EQ(::fsync(fd), 0);
        Write(fd, written[name].substr(synced));
        ::close(fd);
    }
    WriteFile(fs / "unsynced", written["unsynced"]);
    Sync(fs.Path());
    WriteFile(fs / "late", written["late"]);
    EXPECT_EQ(::link((fs / "late").c_str(), (fs / "late.link").c_str()), 0);
    WriteFile(fs / "rewritten", "changed");
    EXPECT_EQ(::truncate((fs / "shortened").c_str(), 3000), 0);
    EXPECT_EQ(::rename((fs / "moved").c_str(), (fs / "moved.new").c_str()), 0);
    EXPECT_EQ(::unlink((fs / "removed").c_str()), 0);
    fs.Cut();
    EXPECT_EQ(Kept(fs.Backing(), written), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(States, CrashStateTest, testing::ValuesIn(CrashStates),
    [](const testing::TestParamInfo<CrashState>& info) { return std::string(info.param.name); });

// Options the file system does not know, or points it has no such operation
// for, are refused rather than run as if not given.
TEST(PowerCutFsTest, RefusesWhatItCannotDo)
{
    const std::vector<std::string> refused[] = {
        {"--crash", "some"}, {"--fail", "write:out:1"}, {"--fail", "fsync:out"}, {"--fail", "fsync:out:0"}};
    TempDir dir;
    PowerCutMount fs(dir.path());
    for (const auto& options : refused) {
        SCOPED_TRACE(options[0] + " " + options[1]);
        EXPECT_THROW(fs.Mount(options), std::runtime_error);
    }
}

// a is durable, then unlinked (not durably) and b made in its place, where
// the backing file system gives b a's inode number (ext4 and xfs do). To the
// model they stay two files: syncing b's contents leaves a's as they were.
TEST(PowerCutFsTest, AReusedInodeNumberKeepsTwoFilesApart)
{
    TempDir dir;
    PowerCutMount fs(dir.path());
    if (!fs.Mount())
        ZORVAKU_SKIP_OR_FAIL(fs.Error());
    WriteSynced(fs / "a", "first");
    Sync(fs.Path());
    struct stat a, b;
    ::lstat((fs.Backing() + "/a").c_str(), &a);
    EXPECT_EQ(::unlink((fs / "a").c_str()), 0);
    WriteSynced(fs / "b", "second");
    ::lstat((fs.Backing() + "/b").c_str(), &b);
    if (a.st_ino != b.st_ino)
        std::cerr << "note: the backing file system gave b a new inode number, so this case proves less here\n";
    fs.Cut();
    EXPECT_EQ(Tree(fs.Backing()), (Lines{"a=first"}));
}

// What the rebuild left is durable as a whole at the next mount, which keeps
// its durable copies apart from the last one's.
TEST(PowerCutFsTest, TheNextMountStartsFromTheRebuiltDirectory)
{
    TempDir dir;
    PowerCutMount fs(dir.path());
    if (!fs.Mount())
        ZORVAKU_SKIP_OR_FAIL(fs.Error());
    WriteSynced(fs / "f", "synced");
    WriteFile(fs / "g", "lost");
    Sync(fs.Path());
    fs.Cut();
    ASSERT_TRUE(fs.Mount());
    EXPECT_EQ(ReadFile(fs / "f"), "synced");
    WriteFile(fs / "f", "unsynced");
    WriteFile(fs / "h", "unsynced");
    fs.Cut();
    EXPECT_EQ(Tree(fs.Backing()), (Lines{"f=synced", "g="}));
}

// Through the mount, files behave as on a local disk: a write is in the
// backing directory at once, RENAME_NOREPLACE refuses a name in use, and
// flock locks are kept by the kernel (the file system has no lock
// operation), so a second open file cannot take the lock the first holds.
TEST(PowerCutFsTest, TheMountBehavesAsALocalFileSystem)
{
    TempDir dir;
    PowerCutMount fs(dir.path());
    if (!fs.Mount())
        ZORVAKU_SKIP_OR_FAIL(fs.Error());
    WriteFile(fs / "f", "seen");
    EXPECT_EQ(ReadFile(fs.Backing() + "/f"), "seen");
    WriteFile(fs / "g", "");
    EXPECT_EQ(ErrorOf(::renameat2(AT_FDCWD, (fs / "f").c_str(), AT_FDCWD, (fs / "g").c_str(), RENAME_NOREPLACE)),
        EEXIST);
    const int first = Open(fs / "f", O_RDONLY), second = Open(fs / "f", O_RDONLY);
    EXPECT_EQ(ErrorOf(::flock(first, LOCK_EX | LOCK_NB)), 0);
    EXPECT_EQ(ErrorOf(::flock(second, LOCK_EX | LOCK_NB)), EWOULDBLOCK);
    ::close(first);
    ::close(second);
}

}  // namespace
