#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ostream>
#include <tuple>

#include <sys/wait.h>

#include "fileops/split.h"
#include "fileops/system/paths.h"
#include "tests/powercut.h"
#include "tests/testsupport.h"

using namespace zorvaku;
using namespace zorvaku::test;

namespace {

// A join or split on a disk that, at a power cut, keeps only what was made
// durable (lost), or everything (kept), or what was written since the last
// sync as a start of it (prefix) (zorvaku_powercutfs), run by the core
// driver as the program runs it. The power goes at a chosen operation of
// the run, in each crash state, and the disk is mounted again.
//
// Whatever the point and the state, the disk then holds one of three
// things: a record beside the files, and running the same work again gives
// exactly the uninterrupted result; nothing of the work; or the whole work
// with no record, which is the moment between the record's removal and the
// success on screen, where running it again would do the work again. Never
// part of the work without a record. A run that reported success before
// the power went needs no second run: its result is on the disk already.
struct CutPoint {
    const char* title;
    bool split;                        // a split of x into the mount, else a join of b and c onto a
    std::vector<std::string> options;  // where the power goes; none: right after the run ends
    friend void PrintTo(const CutPoint& row, std::ostream* out) { *out << row.title; }
};

// The cut points of a join: its record, naming no file yet, is put in place
// by a rename and its directory synced, and then its version that names the
// files; its bytes go to a in copy buffers of half a MiB and are synced; its
// record is renamed out of its name, removed, and the directory synced.
const CutPoint JoinPoints[] = {
    {"join_once_its_record_takes_its_name", false, {"--cut-after", "fsyncdir::1"}},
    {"join_once_its_record_names_its_files", false, {"--cut-after", "fsyncdir::2"}},
    {"join_in_the_first_file", false, {"--cut-after", "write:/a:2"}},
    {"join_in_the_second_file", false, {"--cut-after", "write:/a:9"}},
    {"join_before_its_bytes_are_synced", false, {"--cut-before", "fsync:/a:1"}},
    {"join_before_its_record_leaves_its_name", false, {"--cut-before", "rename:zorvaku-join:3"}},
    {"join_once_its_record_left_its_name", false, {"--cut-after", "rename:zorvaku-join:3"}},
    {"join_once_its_record_is_removed", false, {"--cut-after", "unlink:zorvaku-join:1"}},
    {"join_after_its_last_directory_sync", false, {"--cut-after", "fsyncdir::3"}},
    {"join_right_after_success", false, {}},
};

// The cut points of a split of x into pieces 0x to 5x: its record as the
// join's; each piece made under a hidden name, written, renamed into place
// and synced; the directory synced; the checksum file x.sha256 written
// under its hidden name and synced, named in the record's second version
// (its directory synced), renamed into place, the directory synced; the
// record removed as the join's.
const CutPoint SplitPoints[] = {
    {"split_once_its_record_is_made", true, {"--cut-after", "fsyncdir::1"}},
    {"split_in_a_piece", true, {"--cut-after", "write:zorvaku-piece:3"}},
    {"split_once_a_piece_is_in_place", true, {"--cut-after", "rename:/2x:1"}},
    {"split_before_the_last_piece_is_synced", true, {"--cut-before", "fsync:/5x:1"}},
    {"split_after_the_pieces_directory_sync", true, {"--cut-after", "fsyncdir::2"}},
    {"split_once_its_checksum_file_is_written", true, {"--cut-after", "write:zorvaku-checksum:1"}},
    {"split_once_its_checksum_file_is_synced", true, {"--cut-after", "fsync:zorvaku-checksum:1"}},
    // (The swap of a record's versions is refused here and asked for, and
    // a rename follows: each counts as a rename asked for.)
    {"split_before_its_record_names_the_checksum_file", true, {"--cut-before", "rename:zorvaku-split:3"}},
    {"split_once_its_record_names_the_checksum_file", true, {"--cut-after", "fsyncdir::3"}},
    {"split_once_its_checksum_file_is_in_place", true, {"--cut-after", "rename:/x.sha256:1"}},
    {"split_after_the_checksum_file_s_directory_sync", true, {"--cut-after", "fsyncdir::4"}},
    {"split_before_its_record_leaves_its_name", true, {"--cut-before", "rename:zorvaku-split:4"}},
    {"split_once_its_record_is_removed", true, {"--cut-after", "unlink:zorvaku-split:1"}},
    {"split_after_its_last_directory_sync", true, {"--cut-after", "fsyncdir::5"}},
    {"split_right_after_success", true, {}},
};

const char* const CrashStates[] = {"lost", "kept", "prefix"};

// The files of a join of b and c onto a and of a split of x, on a disk of
// zorvaku_powercutfs, and what the test looks at on the disk.
class OnAPowerCutDisk : public testing::Test {
protected:
    // Whether the work is a split of x, else a join of b and c onto a.
    virtual bool Split() const = 0;

    // Writes the files on the disk, and mounts it with options; false when
    // no FUSE file system can be mounted here.
    bool Start(const std::vector<std::string>& options)
    {
        WriteFile(fs.Backing() + "/a", head);
        WriteFile(fs.Backing() + "/b", b);
        WriteFile(fs.Backing() + "/c", c);
        WriteFile(fs.Backing() + "/x", x);
        return fs.Mount(options);
    }

    // The driver's run, its files on the mount, from the mount's root.
    std::vector<std::string> Run() const
    {
        std::vector<std::string> run{TestProgram("zorvaku_coredriver")};
        if (Split())
            run.insert(run.end(), {"split", fs / "x"});
        else
            run.insert(run.end(), {"join", fs / "a", fs / "a", fs / "b", fs / "c"});
        return run;
    }

    // The pieces of x on the disk, joined in number order, and how many.
    std::pair<std::string, std::int64_t> Pieces() const
    {
        std::string joined;
        std::int64_t piece = 0;
        for (; Exists(fs.Backing() + "/" + PieceName(piece, "x")); ++piece)
            joined += ReadFile(fs.Backing() + "/" + PieceName(piece, "x"));
        return {joined, piece};
    }

    // Whether the work is done on the disk, exactly: a split's checksum
    // file too.
    bool Done() const
    {
        if (Split())
            return Pieces() == std::pair{x, PiecesOf(x.size())} && ReadFile(fs.Backing() + "/x.sha256") == SplitsChecksumFile("x", x);
        return ReadFile(fs.Backing() + "/a") == head + b + c;
    }
    // Whether nothing of the work is on the disk.
    bool Untouched() const
    {
        if (Split())
            return Pieces().second == 0 && !Exists(fs.Backing() + "/x.sha256");
        return ReadFile(fs.Backing() + "/a") == head;
    }
    // Whether a record of a join or split lies on the disk, in or out of its name.
    bool ARecordIsThere() const
    {
        const auto names = Listing(fs.Backing());
        return std::any_of(names.begin(), names.end(), [](const std::string& name) {
            return !name.ends_with(".new")
                && (name.find(".zorvaku-join") != std::string::npos || name.find(".zorvaku-split") != std::string::npos);
        });
    }

    // After the disk is mounted again: runs the work again where a record
    // is there or nothing of the work, so that it finishes, and makes what
    // that run did durable. Then the work must be done, and nothing of the
    // program's left.
    void FinishAndLook()
    {
        if (ARecordIsThere() || Untouched()) {
            ChildProcess again(Run(), StartIn(fs.Path()));
            const auto [status, said] = again.Finish();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
        } else {
            EXPECT_TRUE(Done()) << "part of the work is on the disk without a record";
        }
        fs.Cut();
        EXPECT_TRUE(Done());
        for (const std::string& name : Listing(fs.Backing()))
            EXPECT_EQ(name.find(".zorvaku"), std::string::npos) << name << " is left";
    }

    TempDir dir;
    PowerCutMount fs{dir.path()};
    const std::string head = Pattern(MiB + 1, 1), b = Pattern(3 * MiB + 5, 2), c = Pattern(2 * MiB + 7, 3);
    const std::string x = b + c;
};

class PowerCut : public OnAPowerCutDisk, public testing::WithParamInterface<std::tuple<CutPoint, const char*>> {
protected:
    const CutPoint& Point() const { return std::get<0>(GetParam()); }
    bool Split() const override { return Point().split; }

    // Runs the driver; with a cut point, until the power goes there. Whether
    // it reported success.
    bool RunUntilTheCut()
    {
        ChildProcess driver(Run(), StartIn(fs.Path()));
        if (!Point().options.empty()) {
            EXPECT_TRUE(fs.WaitForCut()) << "the run never came to the cut point";
            driver.Signal(SIGKILL);  // the machine is off: the program goes no further
        }
        const auto [status, said] = driver.Finish();
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

TEST_P(PowerCut, LeavesARecordToFinishFromOrNothingOrTheWholeWork)
{
    std::vector<std::string> options = Point().options;
    options.insert(options.end(), {"--crash", std::get<1>(GetParam())});
    if (!Start(options))
        ZORVAKU_SKIP_OR_FAIL(fs.Error());

    const bool reported = RunUntilTheCut();
    fs.Cut();
    ASSERT_TRUE(fs.Mount());
    if (reported) {
        EXPECT_TRUE(Done()) << "success was reported before the work was on the disk";
    }
    FinishAndLook();
}

// A sync the disk fails (EIO), at each sync of a join and of a split: the
// run never reports success, and the disk then holds a record to finish
// from, nothing of the work, or the whole work, as after a power cut; once
// the disk syncs again, the same run finishes it exactly.
struct FailedSync {
    const char* title;
    bool split;
    const char* fails;  // the --fail point
    friend void PrintTo(const FailedSync& row, std::ostream* out) { *out << row.title; }
};

class SyncFails : public OnAPowerCutDisk, public testing::WithParamInterface<FailedSync> {
protected:
    bool Split() const override { return GetParam().split; }
};

const FailedSync FailedSyncs[] = {
    {"join_record_s_bytes", false, "fdatasync:zorvaku-join:1"},
    {"join_record_s_name", false, "fsyncdir::1"},
    {"join_record_s_files", false, "fdatasync:zorvaku-join:2"},
    {"join_record_s_files_in_place", false, "fsyncdir::2"},
    {"join_output_s_bytes", false, "fdatasync:/a:1"},
    {"join_record_s_removal", false, "fsyncdir::3"},
    {"split_record_s_bytes", true, "fdatasync:zorvaku-split:1"},
    {"split_record_s_name", true, "fsyncdir::1"},
    {"split_first_piece_s_bytes", true, "fdatasync:/0x:1"},
    {"split_a_middle_piece_s_bytes", true, "fdatasync:/3x:1"},
    {"split_last_piece_s_bytes", true, "fdatasync:/5x:1"},
    {"split_pieces_names", true, "fsyncdir::2"},
    {"split_checksum_file_s_bytes", true, "fdatasync:zorvaku-checksum:1"},
    {"split_record_naming_the_checksum_file", true, "fdatasync:zorvaku-split:2"},
    {"split_checksum_file_s_name", true, "fsyncdir::4"},
    {"split_record_s_removal", true, "fsyncdir::5"},
};

INSTANTIATE_TEST_SUITE_P(Joins, PowerCut, testing::Combine(testing::ValuesIn(JoinPoints), testing::ValuesIn(CrashStates)),
    [](const testing::TestParamInfo<PowerCut::ParamType>& info) {
        return std::string(std::get<0>(info.param).title) + "_" + std::get<1>(info.param);
    });
INSTANTIATE_TEST_SUITE_P(Splits, PowerCut,
    testing::Combine(testing::ValuesIn(SplitPoints), testing::ValuesIn(CrashStates)),
    [](const testing::TestParamInfo<PowerCut::ParamType>& info) {
        return std::string(std::get<0>(info.param).title) + "_" + std::get<1>(info.param);
    });

TEST_P(SyncFails, IsNeverTakenForSuccessAndTheRunFinishesOnceTheDiskSyncs)
{
    if (!Start({"--fail", GetParam().fails, "--crash", "kept"}))
        ZORVAKU_SKIP_OR_FAIL(fs.Error());
    {
        ChildProcess driver(Run(), StartIn(fs.Path()));
        const auto [status, said] = driver.Finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "a failed sync was taken for success: " << said;
        EXPECT_NE(said.find("ディスクに保存できません"), std::string::npos) << said;
    }
    fs.Cut();
    ASSERT_TRUE(fs.Mount());
    FinishAndLook();
}

INSTANTIATE_TEST_SUITE_P(Syncs, SyncFails, testing::ValuesIn(FailedSyncs),
    [](const testing::TestParamInfo<FailedSync>& info) { return std::string(info.param.title); });

}  // namespace
