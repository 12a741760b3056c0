#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fileops/join.h"
#include "fileops/split.h"
#include "fileops/words/operationerror.h"
#include "tests/takenback.h"
#include "tests/testsupport.h"

using namespace zorvaku;
using namespace zorvaku::test;

namespace {

// A real full disk: a tmpfs of 4 MiB mounted for the test, with a filler file
// that leaves `free` bytes (give or take a page) for the test's writes.
class FullDiskTest : public testing::Test {
protected:
    void SetUp() override
    {
        ::mkdir(disk.c_str(), 0755);
        if (::mount("zorvaku-full", disk.c_str(), "tmpfs", 0, "size=4m") != 0)
            ZORVAKU_SKIP_OR_FAIL(std::string("mounting a tmpfs is not permitted here (") + std::strerror(errno)
                + "): the real full disk is not tried");
        mounted = true;
    }
    void TearDown() override
    {
        if (mounted)
            ::umount2(disk.c_str(), MNT_DETACH);
    }
    void LeaveFree(std::uint64_t free) { WriteFile(disk + "/filler", std::string(4 * MiB - free, 'f')); }
    void FreeSpace() { ::unlink((disk + "/filler").c_str()); }

    TempDir dir;
    const std::string disk = dir / "disk";
    bool mounted = false;
};

TEST_F(FullDiskTest, AJoinFailingInsideASourceIsCutBackAndFinishesOnceThereIsRoom)
{
    const std::string a = Pattern(MiB, 1), b = Pattern(2 * MiB, 2), c = Pattern(1000, 3);
    WriteFile(dir / "a", a);
    WriteFile(dir / "b", b);
    WriteFile(dir / "c", c);
    const std::string output = disk + "/joined";
    WriteFile(output, "head");
    LeaveFree(MiB + MiB / 2);  // a fits, b does not

    std::vector<std::string> slots{dir / "a", dir / "b", dir / "c"};
    const auto error = FailureOf([&] { JoinFiles(slots, output); });
    ASSERT_TRUE(TakenBack(error, {Action::Write, output, ENOSPC}));
    EXPECT_TRUE(ReadFile(output) == "head" + a) << "cut back to its length before b";
    EXPECT_EQ(slots, (std::vector<std::string>{"", dir / "b", dir / "c"}));

    FreeSpace();
    JoinFiles(slots, output);
    EXPECT_TRUE(ReadFile(output) == "head" + a + b + c);
    EXPECT_EQ(slots, (std::vector<std::string>{"", "", ""}));
}

TEST_F(FullDiskTest, ASplitFailingInsideAPieceRemovesThePiecesMadeAndRepeatsExactly)
{
    const std::string data = Pattern(5 * MiB / 2, 4);
    WriteFile(dir / "big.dat", data);
    InDirectory inDisk(disk);
    LeaveFree(3 * MiB / 2);  // piece 0 fits, piece 1 does not

    const auto error = FailureOf([&] { SplitFile(dir / "big.dat"); });
    ASSERT_TRUE(TakenBack(error, {std::nullopt, "1big.dat", ENOSPC}));
    EXPECT_EQ(error->operation(), Operation::Split);
    EXPECT_FALSE(Exists("0big.dat")) << "the pieces the split made are removed";
    EXPECT_FALSE(Exists("1big.dat"));
    EXPECT_FALSE(Exists("2big.dat"));
    EXPECT_TRUE(ReadFile(dir / "big.dat") == data);

    FreeSpace();
    SplitFile(dir / "big.dat");
    const std::uint64_t million = 1000000;
    EXPECT_TRUE(ReadFile("0big.dat") == data.substr(0, million));
    EXPECT_TRUE(ReadFile("1big.dat") == data.substr(million, million));
    EXPECT_TRUE(ReadFile("2big.dat") == data.substr(2 * million));
    EXPECT_FALSE(Exists("3big.dat"));
}

// The source on the full disk too, so that the kernel copies the pieces
// (see KernelCopy) and two threads copy pieces 1 and 2 at once: the one
// that finds the disk full says so, and every piece made goes.
TEST_F(FullDiskTest, ASplitWhoseCopyingThreadsFillTheDiskRemovesThePiecesMade)
{
    const std::uint64_t size = 2 * 1000000 + 200000;
    const std::string data = Pattern(size, 5);
    WriteFile(disk + "/big.dat", data);
    WriteFile(disk + "/filler", std::string(4 * MiB - size - 3 * MiB / 2, 'f'));  // piece 0 fits, not 1 and 2
    InDirectory inDisk(disk);

    const auto error = FailureOf([&] { SplitFile(disk + "/big.dat"); });
    ASSERT_TRUE(error) << "the split reported success on a full disk";
    EXPECT_EQ(error->action(), Action::Write);
    EXPECT_TRUE(error->file() == "1big.dat" || error->file() == "2big.dat") << error->file();
    EXPECT_EQ(error->err(), ENOSPC);
    EXPECT_TRUE(error->undone());
    EXPECT_EQ(error->notPutBack(), std::vector<NotPutBack>{});
    EXPECT_EQ(Listing(disk), (std::vector<std::string>{"big.dat", "filler"}));
    EXPECT_TRUE(ReadFile(disk + "/big.dat") == data);
}

}  // namespace
