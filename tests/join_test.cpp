#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fileops/join.h"
#include "fileops/words/operationerror.h"
#include "tests/takenback.h"
#include "tests/testsupport.h"

using namespace zorvaku;
using namespace zorvaku::test;
using Slots = std::vector<std::string>;

namespace {

class JoinTest : public testing::Test {
protected:
    void SetUp() override
    {
        WriteFile(A, a);
        WriteFile(B, b);
        WriteFile(C, c);
    }

    TempDir dir;
    const std::string A = dir / "a.bin", B = dir / "b.bin", C = dir / "c.bin", D = dir / "d.bin";
    const std::string a = Pattern(45000, 1), b = Pattern(20001, 2), c = Pattern(3, 3);
};

// Where the joined bytes go: the output keeps what it held and takes every
// listed file after it, in order; the slots of the files joined are emptied,
// the output's own slot is kept, and the sources are only read.
TEST_F(JoinTest, OntoTheFirstFileANewFileOrTheEndOfAnUnlistedOne)
{
    struct Case {
        const char* title;
        std::string output;
        const char* before;  // what the unlisted output held before the join; nullptr: it did not exist
        Slots slots, after;
        std::string joined;
    };
    const Case cases[] = {
        {"onto the first file, in place", A, nullptr, {A, B, C}, {A, "", ""}, a + b + c},
        {"onto a new file", D, nullptr, {A, B, C}, {"", "", ""}, a + b + c},
        {"onto the end of an existing unlisted file", D, "existing", {A, B}, {"", ""}, "existing" + a + b},
    };
    const std::map<std::string, std::string> sources{{A, a}, {B, b}, {C, c}};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.title);
        SetUp();
        ::unlink(D.c_str());
        if (row.before)
            WriteFile(D, row.before);
        Slots slots = row.slots;
        JoinFiles(slots, row.output);
        EXPECT_EQ(ReadFile(row.output), row.joined);
        EXPECT_EQ(slots, row.after);
        for (const auto& [source, bytes] : sources) {
            if (source != row.output) {
                EXPECT_TRUE(ReadFile(source) == bytes) << source << ": sources are only read";
            }
        }
    }
}

TEST_F(JoinTest, AFileListedTwiceIsJoinedTwiceUnlessItIsTheOutput)
{
    Slots slots{A, B, A};
    JoinFiles(slots, D);
    EXPECT_EQ(ReadFile(D), a + b + a);

    Slots ontoFirst{A, B, A};
    JoinFiles(ontoFirst, A);
    EXPECT_EQ(ReadFile(A), a + b);
    EXPECT_EQ(ontoFirst, (Slots{A, "", A}));
}

TEST_F(JoinTest, EmptyFilesAndEmptySlots)
{
    WriteFile(dir / "empty", "");
    Slots slots{A, dir / "empty", "", B};
    JoinFiles(slots, D);
    EXPECT_EQ(ReadFile(D), a + b);
    EXPECT_EQ(slots, (Slots{"", "", "", ""}));
}

TEST_F(JoinTest, RunningItAgainAddsNothingAndRecreatesADeletedOutput)
{
    Slots slots{A, B, C};
    JoinFiles(slots, A);
    JoinFiles(slots, A);
    EXPECT_EQ(ReadFile(A), a + b + c);

    Slots others{A, B};
    JoinFiles(others, D);
    ::unlink(D.c_str());
    JoinFiles(others, D);
    EXPECT_TRUE(Exists(D));
    EXPECT_EQ(FileSize(D), 0u);
}

TEST_F(JoinTest, BlockAndPieceBoundariesJoinByteForByte)
{
    Slots slots;
    std::string expected;
    unsigned seed = 10;
    for (std::uint64_t size : {0, 1, 19999, 20000, 20001, 999999, 1000000, 1000001}) {
        const std::string data = Pattern(size, ++seed);
        // Appended, not "s" + a temporary string, on which GCC 12 at -O2 warns wrongly (-Wrestrict).
        slots.push_back(dir / std::string("s").append(std::to_string(size)));
        WriteFile(slots.back(), data);
        expected += data;
    }
    JoinFiles(slots, D);
    EXPECT_EQ(FileSize(D), expected.size());
    EXPECT_TRUE(ReadFile(D) == expected);
}

// The output named in a form other than its slot's: the slot must be skipped
// like the byte-equal one, or the join reads the file it is appending to.
TEST_F(JoinTest, TheOutputUnderAnotherNameIsNeverAppendedToItself)
{
    ASSERT_EQ(::symlink(A.c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::link(A.c_str(), (dir / "hard").c_str()), 0);
    InDirectory inDir(dir.path());
    const std::vector<std::pair<std::string, std::string>> cases{
        {"relative", "a.bin"},
        {"dot", "./a.bin"},
        {"doubled_separator", dir.path() + "//a.bin"},
        {"symbolic_link", dir / "link"},
        {"hard_link", dir / "hard"},
    };
    for (const auto& [title, output] : cases) {
        SCOPED_TRACE(title);
        WriteFile(A, a);
        Slots slots{A, B};
        JoinFiles(slots, output);
        EXPECT_EQ(ReadFile(A), a + b);
        EXPECT_EQ(slots, (Slots{A, ""})) << "the output's slot keeps its path";
    }
}

TEST_F(JoinTest, AnOutputThatCannotBeOpenedChangesNothing)
{
    for (const std::string& output : {dir / "missing/d.bin", dir.path(), std::string()}) {
        SCOPED_TRACE(output);
        Slots slots{A, B};
        const auto error = FailureOf([&] { JoinFiles(slots, output); });
        ASSERT_TRUE(error) << "no error";
        EXPECT_EQ(error->operation(), Operation::Join);
        EXPECT_EQ(error->action(), Action::Open);
        EXPECT_EQ(error->file(), output);
        EXPECT_EQ(slots, (Slots{A, B}));
        EXPECT_EQ(ReadFile(A), a);
    }
}

TEST_F(JoinTest, ASourceThatCannotBeReadStopsTheJoinBeforeIt)
{
    ::mkdir((dir / "sub").c_str(), 0755);
    for (const std::string& bad : {dir / "missing.bin", dir / "sub"}) {
        SCOPED_TRACE(bad);
        ::unlink(D.c_str());
        Slots slots{A, bad, C};
        const auto error = FailureOf([&] { JoinFiles(slots, D); });
        ASSERT_TRUE(error) << "no error";
        EXPECT_EQ(error->file(), bad);
        EXPECT_EQ(ReadFile(D), a);
        EXPECT_EQ(slots, (Slots{"", bad, C}));
    }

    // Once the file is there, the same join finishes with nothing doubled.
    Slots slots{A, dir / "later.bin", C};
    ::unlink(D.c_str());
    EXPECT_THROW(JoinFiles(slots, D), OperationError);
    WriteFile(dir / "later.bin", b);
    JoinFiles(slots, D);
    EXPECT_EQ(ReadFile(D), a + b + c);
    EXPECT_EQ(slots, (Slots{"", "", ""}));
}

TEST_F(JoinTest, AFullDiskIsAnErrorAndEmptiesNoSlot)
{
    Slots slots{A, B};
    const auto error = FailureOf([&] { JoinFiles(slots, "/dev/full"); });
    ASSERT_TRUE(error) << "no error";
    EXPECT_EQ(error->action(), Action::Write);
    EXPECT_EQ(error->err(), ENOSPC);
    EXPECT_EQ(slots, (Slots{A, B}));
}

TEST_F(JoinTest, AWriteFailingInsideASourceCutsTheOutputBackToBeforeIt)
{
    const std::string big = Pattern(1500000, 7);
    WriteFile(B, big);
    WriteFile(D, "head");
    Slots slots{A, B, C};
    {
        FileSizeLimit limit(4 + a.size() + 700000);  // B fails after 700000 of its bytes
        const auto error = FailureOf([&] { JoinFiles(slots, D); });
        ASSERT_TRUE(TakenBack(error, {Action::Write, D, EFBIG}));
    }
    EXPECT_EQ(ReadFile(D), "head" + a);
    EXPECT_EQ(slots, (Slots{"", B, C}));

    JoinFiles(slots, D);
    EXPECT_TRUE(ReadFile(D) == "head" + a + big + c);
}

// Another program appends to the output while the join fails in a file:
// cutting back would remove that program's bytes, so the output is left as
// it is, and the error says so.
TEST_F(JoinTest, AFailureLeavesTheOutputAsItIsWhenAnotherProgramWroteToIt)
{
    WriteFile(B, Pattern(1500000, 7));
    WriteFile(D, "head");
    Slots slots{A, B, C};
    const auto otherProgram = [&](const Progress& p) {
        if (p.file == B && p.done == a.size())
            AppendFile(D, "OTHER");
    };
    FileSizeLimit limit(4 + a.size() + 700000);  // B fails part way
    const auto error = FailureOf([&] { JoinFiles(slots, D, otherProgram); });
    ASSERT_TRUE(error) << "no error";
    EXPECT_EQ(error->err(), EFBIG);
    EXPECT_FALSE(error->undone());
    EXPECT_EQ(error->notPutBack(), (std::vector<NotPutBack>{{D, 0}}));
    EXPECT_TRUE(ReadFile(D).substr(0, 4 + a.size() + 5) == "head" + a + "OTHER");
    EXPECT_EQ(slots, (Slots{"", B, C}));
}

// A FIFO or a device takes the bytes for good and has nothing to put on a
// disk: the join succeeds, syncing what can be synced, and empties the
// slots, so that running it again sends nothing a second time. The FIFO's
// reader gets every byte once.
TEST_F(JoinTest, OntoAFifoOrADeviceEveryByteGoesOnceAndTheSlotsEmpty)
{
    Slots slots{A, B};
    JoinFiles(slots, "/dev/null");
    EXPECT_EQ(slots, (Slots{"", ""}));

    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const int reading = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // a reader, before the join opens it
    ASSERT_GE(reading, 0);
    ::fcntl(reading, F_SETFL, 0);
    std::string got;
    std::thread reader([&] {
        // A FIFO no writer has opened yet reads as ended: until the first
        // byte, that is waited out.
        char bytes[65536];
        for (int tries = 0; tries < 10000; ++tries) {
            const ssize_t n = ::read(reading, bytes, sizeof bytes);
            if (n > 0)
                got.append(bytes, static_cast<std::size_t>(n));
            else if (n == 0 && !got.empty())
                break;
            else
                ::usleep(1000);
        }
    });
    slots = {A, B, C};
    const auto error = FailureOf([&] { JoinFiles(slots, fifo); });
    reader.join();
    ::close(reading);
    EXPECT_FALSE(error) << ErrorText(*error);
    EXPECT_EQ(slots, (Slots{"", "", ""}));
    EXPECT_TRUE(got == a + b + c) << got.size() << " bytes of " << (a + b + c).size();
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"a.bin", "b.bin", "c.bin", "fifo"}));
}

// A block device takes no append: every write would land from its start,
// over what it holds, and a second join over the first's bytes. The join
// refuses it before any byte, saying why, and every slot keeps its path.
TEST_F(JoinTest, OntoABlockDeviceNothingIsWritten)
{
    const std::string image = dir / "disk.img", held = Pattern(MiB, 7);
    WriteFile(image, held);
    ChildProcess attach({"/sbin/losetup", "--find", "--show", image});
    const auto [status, said] = attach.Finish();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || said.empty())
        ZORVAKU_SKIP_OR_FAIL("no loop device can be attached here (losetup): " + said);
    const std::string device = said.substr(0, said.find('\n'));
    Slots slots{A, B};
    const auto error = FailureOf([&] { JoinFiles(slots, device); });
    ChildProcess({"/sbin/losetup", "--detach", device}).Wait();
    ASSERT_TRUE(error) << "joined onto a block device";
    EXPECT_EQ(error->fault(), Fault::CannotAppend);
    EXPECT_EQ(error->file(), device);
    EXPECT_NE(ErrorText(*error).find("ブロックデバイス"), std::string::npos) << ErrorText(*error);
    EXPECT_EQ(slots, (Slots{A, B}));
    EXPECT_TRUE(ReadFile(image) == held) << "the device was written";
}

TEST_F(JoinTest, OntoAnOutputPastFourGibibytes)
{
    const std::uint64_t start = (std::uint64_t{5} << 30) + 7;
    {
        const int fd = ::open(D.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        if (::ftruncate(fd, static_cast<off_t>(start)) != 0)
            GTEST_SKIP() << "this file system takes no sparse file of 5 GiB";
        ::close(fd);
    }
    Slots slots{B};
    JoinFiles(slots, D);
    EXPECT_EQ(FileSize(D), start + b.size());
    const int fd = ::open(D.c_str(), O_RDONLY);
    std::string tail(b.size(), '\0');
    EXPECT_EQ(::pread(fd, tail.data(), tail.size(), static_cast<off_t>(start)), static_cast<ssize_t>(b.size()));
    ::close(fd);
    EXPECT_TRUE(tail == b);
}

}  // namespace

namespace {

TEST_F(JoinTest, ProgressNamesEachFileInTurnAndEndsAtTheTotal)
{
    struct Report {
        std::uint64_t done, total;
        std::string file;
    };
    std::vector<Report> reports;
    Slots slots{A, B, A, C};
    JoinFiles(slots, A, [&](const Progress& p) { reports.push_back({p.done, p.total, p.file}); });

    std::vector<std::string> started;
    for (const Report& r : reports) {
        EXPECT_LE(r.done, r.total);
        if (started.empty() || started.back() != r.file)
            started.push_back(r.file);
    }
    EXPECT_EQ((std::vector<std::string>{started.begin(), started.begin() + 2}), (Slots{B, C}));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().done, b.size() + c.size());
    EXPECT_EQ(reports.back().total, b.size() + c.size()) << "the output's own slots count for nothing";
}

}  // namespace
