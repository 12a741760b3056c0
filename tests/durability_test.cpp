#include <gtest/gtest.h>

#include <csignal>
#include <ostream>

#include <sys/wait.h>

#include "fileops/paths.h"
#include "fileops/split.h"
#include "tests/powercut.h"
#include "tests/testsupport.h"

using namespace zorvaku;
using namespace zorvaku::test;

namespace {

// A join or split on a disk that keeps, at a power cut, only what was made
// durable (zorvaku_powercutfs), run by the core driver as the program runs
// it. The power goes at a chosen operation of the run, the disk is mounted
// again, and the same run is done again: the files are then exactly what
// the uninterrupted run gives. A run that reported success before the power
// went needs no second run: its result is on the disk already.
struct CutPoint {
    const char* title;
    bool split;                        // a split of x into the mount, else a join of b and c onto a
    std::vector<std::string> options;  // where the power goes; none: right after the run ends
    friend void PrintTo(const CutPoint& row, std::ostream* out) { *out << row.title; }
};

class PowerCut : public testing::TestWithParam<CutPoint> {
protected:
    // The driver's run, its files on the mount, from the mount's root.
    std::vector<std::string> Run() const
    {
        std::vector<std::string> run{TestProgram("zorvaku_coredriver")};
        if (GetParam().split)
            run.insert(run.end(), {"split", fs / "x"});
        else
            run.insert(run.end(), {"join", fs / "a", fs / "a", fs / "b", fs / "c"});
        return run;
    }

    // Runs the driver; with a cut point, until the power goes there. Whether
    // it reported success.
    bool RunUntilTheCut()
    {
        ChildProcess driver(Run(), StartIn(fs.Path()));
        if (!GetParam().options.empty()) {
            EXPECT_TRUE(fs.WaitForCut()) << "the run never came to the cut point";
            driver.Signal(SIGKILL);  // the machine is off: the program goes no further
        }
        const auto [status, said] = driver.Finish();
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    TempDir dir;
    PowerCutMount fs{dir.path()};
    const std::string head = Pattern(MiB + 1, 1), b = Pattern(3 * MiB + 5, 2), c = Pattern(2 * MiB + 7, 3);
};

TEST_P(PowerCut, AndRunAgainGivesExactlyTheUninterruptedResult)
{
    const std::string x = b + c;
    WriteFile(fs.Backing() + "/a", head);
    WriteFile(fs.Backing() + "/b", b);
    WriteFile(fs.Backing() + "/c", c);
    WriteFile(fs.Backing() + "/x", x);
    if (!fs.Mount(GetParam().options))
        ZORVAKU_SKIP_OR_FAIL(fs.Error());

    const bool reported = RunUntilTheCut();
    fs.Cut();
    ASSERT_TRUE(fs.Mount());
    if (!reported) {
        ChildProcess again(Run(), StartIn(fs.Path()));
        const auto [status, said] = again.Finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    }
    fs.Cut();  // and whatever the second run did is on the disk too

    const std::string& disk = fs.Backing();
    if (GetParam().split) {
        std::string joined;
        std::int64_t piece = 0;
        for (; Exists(disk + "/" + PieceName(piece, "x")); ++piece)
            joined += ReadFile(disk + "/" + PieceName(piece, "x"));
        EXPECT_EQ(piece, PiecesOf(x.size()));
        EXPECT_TRUE(joined == x);
    } else {
        EXPECT_EQ(FileSize(disk + "/a"), head.size() + b.size() + c.size());
        EXPECT_TRUE(ReadFile(disk + "/a") == head + b + c);
    }
    for (const std::string& name : Listing(disk))
        EXPECT_EQ(name.find(".zorvaku"), std::string::npos) << name << " is left";
}

INSTANTIATE_TEST_SUITE_P(CutPoints, PowerCut,
    testing::Values(
        // A join of b and c onto a: its writes go to a in copy buffers of
        // 1 MiB; its record is put in place and its directory synced first.
        CutPoint{"join_once_its_record_is_made", false, {"--cut-after", "fsyncdir::1"}},
        CutPoint{"join_in_the_first_file", false, {"--cut-after", "write:/a:2"}},
        CutPoint{"join_in_the_second_file", false, {"--cut-after", "write:/a:5"}},
        CutPoint{"join_before_its_bytes_are_synced", false, {"--cut-before", "fsync:/a:1"}},
        CutPoint{"join_just_before_its_record_goes", false, {"--cut-before", "unlink:zorvaku-join:1"}},
        CutPoint{"join_just_after_its_record_goes", false, {"--cut-after", "unlink:zorvaku-join:1"}},
        CutPoint{"join_right_after_success", false, {}},
        // A split of x into pieces 0x to 5x beside it.
        CutPoint{"split_once_its_record_is_made", true, {"--cut-after", "fsyncdir::1"}},
        CutPoint{"split_in_a_piece", true, {"--cut-after", "write:/.2x.zorvaku-piece:1"}},
        CutPoint{"split_at_the_last_piece", true, {"--cut-before", "fsync:/5x:1"}},
        CutPoint{"split_just_before_its_record_goes", true, {"--cut-before", "unlink:zorvaku-split:1"}},
        CutPoint{"split_just_after_its_record_goes", true, {"--cut-after", "unlink:zorvaku-split:1"}},
        CutPoint{"split_right_after_success", true, {}}),
    [](const testing::TestParamInfo<CutPoint>& info) { return std::string(info.param.title); });

}  // namespace
