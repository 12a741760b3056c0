#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <csignal>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fileops/paths.h"
#include "fileops/record.h"
#include "fileops/split.h"
#include "tests/testsupport.h"

using namespace zorvaku;
using namespace zorvaku::test;

namespace {

// A join or split run by the core driver in a child process and killed with
// SIGKILL at a chosen point, which nothing in the process can see coming;
// then the same join or split is run again, and its result must be exactly
// what the uninterrupted run would have given.
class RecoveryTest : public testing::Test {
protected:
    void SetUp() override
    {
        WriteFile(A, head);
        WriteFile(B, b);
        WriteFile(C, c);
    }

    // The driver on arguments, from the test's directory, reporting after
    // every copy buffer (--slowly) so that kill points are exact.
    static std::vector<std::string> Driver(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), {TestProgram("zorvaku_coredriver"), "--slowly"});
        return arguments;
    }

    // Runs the driver on arguments until it pauses, and kills it there.
    void KillAt(std::vector<std::string> arguments)
    {
        ChildProcess driver(Driver(std::move(arguments)), StartIn(dir.path()));
        const std::string paused = driver.ReadLine();
        ASSERT_EQ(paused.rfind("paused ", 0), 0u) << paused;
        driver.Signal(SIGKILL);
        const int status = driver.Wait();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }

    // Runs the driver on arguments to its end; its exit status and output.
    std::pair<int, std::string> RunToTheEnd(std::vector<std::string> arguments)
    {
        ChildProcess driver(Driver(std::move(arguments)), StartIn(dir.path()));
        const auto [status, said] = driver.Finish();
        return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), said};
    }

    TempDir dir;
    const std::string A = dir / "a", B = dir / "b", C = dir / "c";
    const std::string head = Pattern(MiB + 1, 1), b = Pattern(3 * MiB + 5, 2), c = Pattern(2 * MiB + 7, 3);
    const std::string joinRecord = dir / ".a.zorvaku-join";
};

struct KillPoint {
    const char* title;
    std::vector<std::string> pause;  // the driver's options that stop it there
};

class JoinKilled : public RecoveryTest, public testing::WithParamInterface<KillPoint> {};

// A join of b and c onto a, killed; the record beside a tells the next join
// onto a to cut it back first.
TEST_P(JoinKilled, AndRunAgainGivesExactlyTheUninterruptedResult)
{
    std::vector<std::string> arguments = GetParam().pause;
    for (std::string& argument : arguments) {
        if (argument == "C")
            argument = C;
    }
    arguments.insert(arguments.end(), {"join", A, A, B, C});
    KillAt(arguments);
    ASSERT_TRUE(Exists(joinRecord)) << "the record stays when the process is killed";
    const std::string record = ReadFile(joinRecord);
    EXPECT_NE(record.find("kind: join\n"), std::string::npos) << record;
    EXPECT_NE(record.find("length-before: " + std::to_string(head.size()) + "\n"), std::string::npos) << record;

    const auto [status, said] = RunToTheEnd({"join", A, A, B, C});
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(FileSize(A), head.size() + b.size() + c.size());
    EXPECT_TRUE(ReadFile(A) == head + b + c);
    EXPECT_FALSE(Exists(joinRecord));
}

INSTANTIATE_TEST_SUITE_P(KillPoints, JoinKilled,
    testing::Values(KillPoint{"before_the_first_byte", {"--pause-at", "0"}},
        KillPoint{"in_the_middle_of_a_file", {"--pause-at", std::to_string(2 * MiB)}},
        KillPoint{"between_files", {"--pause-at", std::to_string(3 * MiB + 5), "--pause-file", "C"}},
        KillPoint{"at_the_last_block", {"--pause-at", std::to_string(5 * MiB + 12)}}),
    [](const testing::TestParamInfo<KillPoint>& info) { return std::string(info.param.title); });

class SplitKilled : public RecoveryTest, public testing::WithParamInterface<KillPoint> {};

// A split killed; the record beside the pieces tells the next split of the
// same file to remove the pieces it had made first.
TEST_P(SplitKilled, AndRunAgainGivesExactlyTheUninterruptedResult)
{
    const std::string data = b + c;  // 5 MiB and 12 bytes: pieces 0 to 5
    WriteFile(dir / "x", data);
    std::vector<std::string> arguments = GetParam().pause;
    arguments.insert(arguments.end(), {"split", dir / "x"});
    KillAt(arguments);
    ASSERT_TRUE(Exists(dir / ".x.zorvaku-split"));

    const auto [status, said] = RunToTheEnd({"split", dir / "x"});
    EXPECT_EQ(status, 0) << said;
    const std::int64_t pieces = PiecesOf(data.size());
    std::string joined;
    for (std::int64_t piece = 0; piece < pieces; ++piece)
        joined += ReadFile(dir / PieceName(piece, "x"));
    EXPECT_TRUE(joined == data);
    EXPECT_FALSE(Exists(dir / PieceName(pieces, "x")));
    EXPECT_FALSE(Exists(dir / ".x.zorvaku-split"));
}

INSTANTIATE_TEST_SUITE_P(KillPoints, SplitKilled,
    testing::Values(KillPoint{"before_the_first_byte", {"--pause-at", "0"}},
        KillPoint{"in_the_middle", {"--pause-at", std::to_string(5 * MiB / 2)}},
        KillPoint{"at_the_last_block", {"--pause-at", std::to_string(5 * MiB + 12)}}),
    [](const testing::TestParamInfo<KillPoint>& info) { return std::string(info.param.title); });

// Another program appends to the output after the kill: the next join cuts
// nothing, says that an earlier join was cut short and where its record is,
// and leaves output and record as they are.
TEST_F(RecoveryTest, AnOutputWrittenByAnotherProgramAfterTheKillIsNeverCut)
{
    KillAt({"--pause-at", std::to_string(2 * MiB), "join", A, A, B, C});
    const auto facts = RunRecord::ForJoin(A).Find(A);
    ASSERT_TRUE(facts);
    // The other program writes once the killed join's own writes are over,
    // by the clock the file system stamps writes with: it runs up to a tick
    // behind the system clock, so that a write just after written-until by
    // the system clock may be stamped no later than it.
    const auto until = RunRecord::WrittenUntil(*facts);
    const std::string probe = dir / "clock-probe";
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        WriteFile(probe, "x");
    } while (*RunRecord::ModifiedAt(probe) <= until);
    AppendFile(A, "OTHER");
    const std::string before = ReadFile(A);

    const auto [status, said] = RunToTheEnd({"join", A, A, B, C});
    EXPECT_EQ(status, 2);
    EXPECT_NE(said.find("「" + A + "」への以前の結合が中断されたまま"), std::string::npos) << said;
    EXPECT_NE(said.find("「" + joinRecord + "」"), std::string::npos) << said;
    EXPECT_NE(said.find("結合前の長さは " + std::to_string(head.size()) + " バイト"), std::string::npos) << said;
    EXPECT_TRUE(ReadFile(A) == before) << "nothing cut";
    EXPECT_TRUE(Exists(joinRecord));
}

// Where the output's directory takes no new file, no record can be made:
// the join goes on without one (the output itself can be written), and
// leaves no record anywhere.
TEST_F(RecoveryTest, AJoinIntoADirectoryThatTakesNoRecordGoesOnWithoutOne)
{
    const std::string locked = dir / "locked";
    ::mkdir(locked.c_str(), 0755);
    const std::string output = locked + "/out";
    WriteFile(output, "head");
    ::chmod(output.c_str(), 0666);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(locked.c_str(), 0555);
    for (const std::string& file : {B, C})
        ::chmod(file.c_str(), 0644);
    // Root may write anywhere: the driver then runs as nobody, from a copy
    // in the test's directory, since the build tree may lie where nobody
    // cannot reach (under /root).
    std::vector<std::string> arguments = Driver({"join", output, B, C});
    const std::string driverCopy = dir / "coredriver";
    std::filesystem::copy_file(arguments[0], driverCopy);
    ::chmod(driverCopy.c_str(), 0755);
    arguments[0] = driverCopy;
    ChildProcess driver(arguments, [] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(99);
    });
    const auto [status, said] = driver.Finish();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << said;
    EXPECT_TRUE(ReadFile(output) == "head" + b + c);
    EXPECT_EQ(Listing(locked), std::vector<std::string>{"out"});
}

}  // namespace
