#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <ostream>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <tuple>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fileops/copy/copier.h"
#include "fileops/join.h"
#include "fileops/record/record.h"
#include "fileops/record/recovery.h"
#include "fileops/split.h"
#include "fileops/system/paths.h"
#include "tests/testsupport.h"

using namespace zorvaku;
using namespace zorvaku::test;

namespace {

// A join or split run by the core driver in a child process and killed with
// SIGKILL at a chosen point, which nothing in the process can see coming;
// then the same join or split is run again. Its result must be exactly what
// the uninterrupted run would have given, or, where the files no longer
// prove what the killed run wrote, a refusal that changes nothing.
class RecoveryTest : public testing::Test {
protected:
    void SetUp() override
    {
        WriteFile(A, head);
        WriteFile(B, b);
        WriteFile(C, c);
        WriteFile(X, x);
    }

    // The driver on arguments, from the test's directory, reporting after
    // every copy buffer (--every-step) so that pause points are exact.
    static std::vector<std::string> Driver(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), {TestProgram("zorvaku_coredriver"), "--every-step"});
        return arguments;
    }

    // The driver on arguments, started and run until it pauses there
    // (arguments begin with --pause-at).
    std::unique_ptr<ChildProcess> StartPaused(std::vector<std::string> arguments)
    {
        auto driver = std::make_unique<ChildProcess>(Driver(std::move(arguments)), StartIn(dir.path()));
        const std::string paused = driver->ReadLine();
        EXPECT_EQ(paused.rfind("paused ", 0), 0u) << paused;
        return driver;
    }

    // Runs the driver on arguments until it pauses, and kills it there.
    void KillAt(std::vector<std::string> arguments)
    {
        const auto driver = StartPaused(std::move(arguments));
        driver->Signal(SIGKILL);
        const int status = driver->Wait();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }

    // Kills the split of x, or the join of b and c onto a, 2 MiB into its
    // copy.
    void KillAtTwoMiB(bool split)
    {
        std::vector<std::string> killed{"--pause-at", std::to_string(2 * MiB)};
        for (const auto& argument : split ? splitX : joinABC)
            killed.push_back(argument);
        KillAt(killed);
    }

    // Runs the driver on arguments to its end; its exit status and output.
    std::pair<int, std::string> RunToTheEnd(std::vector<std::string> arguments)
    {
        ChildProcess driver(Driver(std::move(arguments)), StartIn(dir.path()));
        const auto [status, said] = driver.Finish();
        return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), said};
    }

    // The test's directory, less the pieces a killed split left half made
    // and the lease of a killed run: they go at the next run's look,
    // whatever that run then decides.
    std::vector<std::string> ListingLessHalfMade() const
    {
        auto names = Listing(dir.path());
        std::erase_if(names, [](const std::string& name) {
            return name.find(".zorvaku-piece.") != std::string::npos || name.starts_with(".zorvaku-run.");
        });
        return names;
    }

    // The pieces of base name x in the test's directory, joined in order.
    std::string JoinedPieces()
    {
        std::string joined;
        for (std::int64_t piece = 0; Exists(dir / PieceName(piece, "x")); ++piece)
            joined += ReadFile(dir / PieceName(piece, "x"));
        return joined;
    }

    TempDir dir;
    const std::string A = dir / "a", B = dir / "b", C = dir / "c", X = dir / "x";
    const std::string head = Pattern(MiB + 1, 1), b = Pattern(3 * MiB + 5, 2), c = Pattern(2 * MiB + 7, 3);
    const std::string x = b + c;  // 5 MiB and 12 bytes: pieces 0 to 5
    const std::string joinRecord = dir / ".a.zorvaku-join", splitRecord = dir / ".x.zorvaku-split";
    const std::vector<std::string> joinABC{"join", A, A, B, C}, splitX{"split", X};
};

// Where a run is killed (the driver's options that stop it there, with C for
// the file c), and what may happen to the files after the kill (by a person
// or another program); every kill point meets every change.
struct KillPoint {
    const char* title;
    bool split;                      // a split of x, else a join of b and c onto a
    std::vector<std::string> pause;  // the driver's options that stop it there
    friend void PrintTo(const KillPoint& row, std::ostream* out) { *out << row.title; }
};

class KilledThenChanged;

struct Change {
    const char* title;
    bool split;
    std::function<void(KilledThenChanged&)> change;
    friend void PrintTo(const Change& row, std::ostream* out) { *out << row.title; }
};

const KillPoint KillPoints[] = {
    {"before_the_first_byte", false, {"--pause-at", "0"}},
    {"in_a_file", false, {"--pause-at", std::to_string(2 * MiB)}},
    {"at_a_file_s_end", false, {"--pause-at", std::to_string(3 * MiB + 5), "--pause-file", "C"}},
    {"after_the_last_byte", false, {"--pause-at", std::to_string(5 * MiB + 12)}},
    {"before_the_first_piece", true, {"--pause-at", "0"}},
    {"in_the_middle", true, {"--pause-at", std::to_string(5 * MiB / 2)}},
    {"after_the_last_piece", true, {"--pause-at", std::to_string(5 * MiB + 12)}},
    {"after_its_checksum_file", true, {"--pause-at-finish"}},
};

// The files as the test sees them: their bytes now, or none where gone.
class KilledThenChanged : public RecoveryTest, public testing::WithParamInterface<std::tuple<KillPoint, Change>> {
public:
    std::string In(const std::string& name) const { return dir / name; }
    void Remove(const std::string& name) const { ::unlink(In(name).c_str()); }
    void RemovePieces() const
    {
        for (int piece = 0; piece < 6; ++piece)
            Remove(PieceName(piece, "x"));
    }
    std::optional<std::string> Now(const std::string& name) const
    {
        struct stat status;
        if (::lstat(In(name).c_str(), &status) != 0)
            return std::nullopt;
        return ReadFile(In(name));
    }

    // What the run after the kill and the change must do.
    enum class Outcome { Finishes, Refuses, Fails };

    // The proof of a killed join, as it is promised: the bytes past the
    // output's recorded length must be the start of what the join was to
    // append, its files read now, each up to its recorded size.
    Outcome JoinOutcome(std::string& result) const
    {
        const std::string output = *Now("a");
        const std::optional<std::string> bNow = Now("b"), cNow = Now("c");
        std::string kept = output;
        if (output.size() > head.size()) {
            const std::string tail = output.substr(head.size());
            std::string want;
            for (const auto& [bytes, recorded] : {std::pair{bNow, b.size()}, std::pair{cNow, c.size()}}) {
                if (want.size() >= tail.size())
                    break;
                if (!bytes)
                    return Outcome::Refuses;
                want += bytes->substr(0, recorded);
            }
            if (tail.size() > want.size() || want.compare(0, tail.size(), tail) != 0)
                return Outcome::Refuses;
            kept = output.substr(0, head.size());
        }
        if (!bNow || !cNow)
            return Outcome::Fails;  // a file to join is gone: the join fails at it, as any join
        result = kept + *bNow + *cNow;
        return Outcome::Finishes;
    }

    // The proof of a killed split: every piece there a regular file holding
    // the source's bytes at its place; an empty one only as the empty last
    // piece with every piece before it proved. Its checksum file is its own
    // only by its bytes: any other stays as it is.
    Outcome SplitOutcome(std::string& result, std::string& sums) const
    {
        const std::optional<std::string> sumsNow = Now("x.sha256");
        sums = !sumsNow || *sumsNow == SplitsChecksumFile("x", x) ? SplitsChecksumFile("x", x) : *sumsNow;
        bool allBefore = true;
        for (std::uint64_t piece = 0; piece < static_cast<std::uint64_t>(PiecesOf(x.size())); ++piece) {
            const std::string name = PieceName(static_cast<std::int64_t>(piece), "x");
            struct stat status;
            if (::lstat(In(name).c_str(), &status) != 0) {
                allBefore = false;
                continue;
            }
            if (!S_ISREG(status.st_mode))
                return Outcome::Refuses;
            const std::string bytes = ReadFile(In(name));
            const std::uint64_t from = piece * PieceSize;
            const std::uint64_t expected = from >= x.size() ? 0 : std::min<std::uint64_t>(PieceSize, x.size() - from);
            if (bytes.empty() && !(expected == 0 && allBefore))
                return Outcome::Refuses;
            if (bytes.size() > expected || x.compare(from, bytes.size(), bytes) != 0)
                return Outcome::Refuses;
        }
        result = x;
        return Outcome::Finishes;
    }
};

const Change Changes[] = {
    {"nothing", false, [](KilledThenChanged&) {}},
    // Right after the kill, as quick as any program can: never cut.
    {"another_program_appends_at_once", false, [](KilledThenChanged& f) { AppendFile(f.In("a"), "OTHER"); }},
    {"another_program_appends_zeros", false,
        [](KilledThenChanged& f) { AppendFile(f.In("a"), std::string(4096, '\0')); }},
    // Another file under the output's name, which may get the old one's
    // inode and time: its bytes are not the join's.
    {"the_output_is_another_file_now", false,
        [](KilledThenChanged& f) {
            f.Remove("a");
            WriteFile(f.In("a"), Pattern(3000000, 9));
        }},
    {"its_last_byte_changed", false,
        [](KilledThenChanged& f) {
            std::string bytes = ReadFile(f.In("a"));
            bytes.back() = static_cast<char>(bytes.back() ^ 1);
            WriteFile(f.In("a"), bytes);
        }},
    // A file the killed join appended is not what it was: what the join
    // wrote of it can no longer be told from another's bytes.
    {"a_source_changed", false, [](KilledThenChanged& f) { WriteFile(f.In("b"), Pattern(3 * MiB + 5, 7)); }},
    {"a_source_is_gone", false, [](KilledThenChanged& f) { f.Remove("b"); }},
    // Nothing of the killed join may be left: the output cut shorter by hand.
    {"the_output_was_cut_shorter", false, [](KilledThenChanged& f) { ::truncate(f.In("a").c_str(), 10); }},
    {"nothing", true, [](KilledThenChanged&) {}},
    {"a_piece_was_appended_to", true,
        [](KilledThenChanged& f) {
            if (f.Now("0x"))
                AppendFile(f.In("0x"), "more");
        }},
    {"a_piece_was_cut_shorter", true,
        [](KilledThenChanged& f) {
            if (f.Now("0x"))
                ::truncate(f.In("0x").c_str(), 10);
        }},
    // A person's own file under a piece's name after the pieces were
    // deleted, with an old time; and an empty one, which holds no byte to
    // prove.
    {"a_file_of_one_s_own_under_a_piece_s_name", true,
        [](KilledThenChanged& f) {
            f.RemovePieces();
            WriteFile(f.In("0x"), "mine");
            const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
            ::utimensat(AT_FDCWD, f.In("0x").c_str(), old, 0);
        }},
    {"an_empty_file_of_one_s_own_under_a_piece_s_name", true,
        [](KilledThenChanged& f) {
            f.RemovePieces();
            WriteFile(f.In("1x"), "");
        }},
    // A link in a piece's place, even to the source itself, whose bytes it
    // would show.
    {"a_link_in_a_piece_s_place", true,
        [](KilledThenChanged& f) {
            f.Remove("1x");
            ::symlink(f.In("x").c_str(), f.In("1x").c_str());
        }},
    {"the_pieces_are_gone", true, [](KilledThenChanged& f) { f.RemovePieces(); }},
    // A checksum file of one's own under its name, or the split's made
    // longer or changed in place: not the split's, so it stays byte for byte.
    {"a_checksum_file_of_one_s_own", true,
        [](KilledThenChanged& f) {
            if (f.Now("x.sha256"))
                AppendFile(f.In("x.sha256"), "more");
            else
                WriteFile(f.In("x.sha256"), "mine\n");
        }},
    {"its_checksum_file_changed_in_place", true,
        [](KilledThenChanged& f) {
            if (std::string sums = f.Now("x.sha256").value_or(""); !sums.empty()) {
                sums[3] = sums[3] == 'a' ? 'b' : 'a';
                WriteFile(f.In("x.sha256"), sums);
            }
        }},
};

// A join or split killed at each point, the files then changed each way:
// the next run finishes exactly, or refuses, saying where the record is and
// changing nothing, or (a file to join is gone, with nothing to take back)
// fails at that file as any join does.
TEST_P(KilledThenChanged, FinishExactlyOrChangeNothing)
{
    const auto& [point, change] = GetParam();
    const std::vector<std::string> run = point.split ? splitX : joinABC;
    std::vector<std::string> arguments = point.pause;
    for (std::string& argument : arguments)
        argument = argument == "C" ? C : argument;
    arguments.insert(arguments.end(), run.begin(), run.end());
    KillAt(arguments);
    ASSERT_TRUE(Exists(point.split ? splitRecord : joinRecord)) << "the record stays when the process is killed";
    change.change(*this);
    const auto before = ListingLessHalfMade();
    const std::string outputBefore = ReadFile(A), piece0Before = ReadFile(dir / "0x");
    std::string expected, sums;
    const Outcome outcome = point.split ? SplitOutcome(expected, sums) : JoinOutcome(expected);

    const auto [status, said] = RunToTheEnd(run);
    switch (outcome) {
    case Outcome::Finishes:
        EXPECT_EQ(status, 0) << said;
        EXPECT_TRUE((point.split ? JoinedPieces() : ReadFile(A)) == expected);
        EXPECT_FALSE(Exists(point.split ? splitRecord : joinRecord));
        if (point.split) {
            EXPECT_EQ(ReadFile(dir / "x.sha256"), sums);
        }
        break;
    case Outcome::Refuses:
        EXPECT_EQ(status, 2) << said;
        EXPECT_NE(said.find("中断されたまま"), std::string::npos) << said;
        EXPECT_NE(said.find("「" + (point.split ? splitRecord : joinRecord) + "」"), std::string::npos) << said;
        EXPECT_EQ(Listing(dir.path()), before) << "nothing made or removed";
        EXPECT_TRUE(ReadFile(A) == outputBefore && ReadFile(dir / "0x") == piece0Before) << "nothing cut";
        break;
    case Outcome::Fails:
        EXPECT_EQ(status, 2) << said;
        EXPECT_EQ(said.find("中断されたまま"), std::string::npos) << said;
        EXPECT_TRUE(ReadFile(A) == outputBefore);
        EXPECT_FALSE(Exists(joinRecord));
        break;
    }
}

std::vector<std::tuple<KillPoint, Change>> KillsAndChanges()
{
    std::vector<std::tuple<KillPoint, Change>> rows;
    for (const KillPoint& point : KillPoints) {
        for (const Change& change : Changes) {
            if (point.split == change.split)
                rows.emplace_back(point, change);
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Product, KilledThenChanged, testing::ValuesIn(KillsAndChanges()),
    [](const testing::TestParamInfo<KilledThenChanged::ParamType>& info) {
        return std::string(std::get<0>(info.param).title) + "_then_" + std::get<1>(info.param).title;
    });

// A join onto a new file, killed; the half-made file deleted by hand: there
// is nothing left to take back, so the record is stale, goes, and the join
// makes the file afresh.
TEST_F(RecoveryTest, ARecordWhoseOutputIsGoneGoesAndTheJoinGoesOn)
{
    const std::string out = dir / "out.bin";
    KillAt({"--pause-at", std::to_string(2 * MiB), "join", out, A, B, C});
    ASSERT_TRUE(Exists(dir / ".out.bin.zorvaku-join"));
    ::unlink(out.c_str());

    const auto [status, said] = RunToTheEnd({"join", out, A, B, C});
    EXPECT_EQ(status, 0) << said;
    EXPECT_TRUE(ReadFile(out) == head + b + c);
    EXPECT_FALSE(Exists(dir / ".out.bin.zorvaku-join"));
}

// A killed run whose process has not been waited for yet (a zombie, until
// its parent reaps it) writes nothing ever again: its record is a killed
// run's, finished exactly, not a live run's refused as busy.
TEST_F(RecoveryTest, AKilledRunNotYetReapedIsGone)
{
    const auto killed = StartPaused({"--pause-at", std::to_string(2 * MiB), "join", A, A, B, C});
    killed->Signal(SIGKILL);
    const std::string stat = "/proc/" + std::to_string(killed->Pid()) + "/stat";
    const auto state = [&] {
        const std::string line = ReadFile(stat);
        const std::size_t end = line.rfind(") ");
        return end == std::string::npos ? '?' : line[end + 2];
    };
    for (int tries = 0; tries < 500 && state() != 'Z'; ++tries)
        ::usleep(10000);
    ASSERT_EQ(state(), 'Z');

    const auto [status, said] = RunToTheEnd(joinABC);
    EXPECT_EQ(status, 0) << said;
    EXPECT_TRUE(ReadFile(A) == head + b + c);
    killed->Wait();
}

// The rerun is killed itself, just after it cut the output back and before
// its record went: the run after it finds the output at the recorded length
// and finishes, with no false refusal.
TEST_F(RecoveryTest, AKillBetweenTheCutAndTheRecordsRemovalIsFinishedToo)
{
    KillAt({"--pause-at", std::to_string(2 * MiB), "join", A, A, B, C});
    {
        ChildProcess rerun(Driver({"--die-at-notice", "join", A, A, B, C}), StartIn(dir.path()));
        const int status = rerun.Wait();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    EXPECT_TRUE(ReadFile(A) == head) << "cut back";
    const auto records = Listing(dir.path());
    ASSERT_TRUE(std::any_of(records.begin(), records.end(),
        [](const std::string& name) { return name.starts_with(".a.zorvaku-join"); }))
        << "the killed run's record, taken by the rerun, is left";

    const auto [status, said] = RunToTheEnd(joinABC);
    EXPECT_EQ(status, 0) << said;
    EXPECT_TRUE(ReadFile(A) == head + b + c);
}

// The two limits of the proof by content, as they are. Bytes that another
// program appended after the kill, identical to what the join was still to
// write (zeros, while zeros are joined), cannot be told from the killed
// join's: they are cut with them. More than the join was to write never is.
TEST_F(RecoveryTest, BytesIdenticalToWhatTheJoinWasToWriteAreCutWithItsOwn)
{
    const std::string zeros(3 * MiB, '\0');
    WriteFile(B, zeros);
    const std::vector<std::string> join{"join", A, A, B};
    for (const bool within : {true, false}) {
        SCOPED_TRACE(within ? "as much as the join had left to write" : "one byte more");
        WriteFile(A, head);
        KillAt({"--pause-at", std::to_string(2 * MiB), "join", A, A, B});
        const std::uint64_t killed = FileSize(A) - head.size();
        ASSERT_LT(killed, zeros.size());
        const std::uint64_t appended = zeros.size() - killed + (within ? 0 : 1);
        AppendFile(A, std::string(appended, '\0'));  // another program's

        const auto [status, said] = RunToTheEnd(join);
        if (within) {
            EXPECT_EQ(status, 0) << said;
            EXPECT_NE(said.find(Grouped(killed + appended) + " バイト"), std::string::npos) << said;
            EXPECT_TRUE(ReadFile(A) == head + zeros) << "the other program's zeros went with the join's";
        } else {
            EXPECT_EQ(status, 2) << said;
            EXPECT_TRUE(ReadFile(A) == head + std::string(killed + appended, '\0')) << "nothing is cut";
        }
        ::unlink(joinRecord.c_str());
    }
}

// The rerun says in a notice what it took back, and from which file.
TEST_F(RecoveryTest, WhatARerunTakesBackItSays)
{
    KillAt({"--pause-at", std::to_string(2 * MiB), "join", A, A, B, C});
    const std::uint64_t written = FileSize(A) - head.size();
    const auto [joined, saidJoining] = RunToTheEnd(joinABC);
    EXPECT_EQ(joined, 0);
    EXPECT_NE(saidJoining.find("notice: 中断されていた以前の結合の分 " + Grouped(written) + " バイトを「" + A
                  + "」の末尾から取り除きました"),
        std::string::npos)
        << saidJoining;

    // Pieces are copied ahead of what the progress said, so how many were
    // made by the kill is what the directory shows.
    KillAt({"--pause-at", std::to_string(5 * MiB / 2), "split", X});
    int made = 0;
    for (std::int64_t piece = 0; piece < PiecesOf(x.size()); ++piece)
        made += Exists(dir / PieceName(piece, "x")) ? 1 : 0;
    ASSERT_GE(made, 2) << "the pieces up to the pause are there";
    const auto [split, saidSplitting] = RunToTheEnd(splitX);
    EXPECT_EQ(split, 0);
    EXPECT_NE(saidSplitting.find("notice: 中断されていた以前の分割で作られた「x」の分割ファイル " + std::to_string(made)
                  + " 個を削除しました"),
        std::string::npos)
        << saidSplitting;
}

// Two runs of the program on the same files at once: while the first works
// (paused in the middle, its record held), the second refuses before it
// writes anything, naming the file; then the first finishes exactly.
struct SecondRun {
    const char* title;
    std::vector<std::string> first, second;  // with A, B, C, X, L for the test's files; L: a hard link to a
    bool split;
    friend void PrintTo(const SecondRun& row, std::ostream* out) { *out << row.title; }
};

class TwoRunsAtOnce : public RecoveryTest, public testing::WithParamInterface<SecondRun> {};

TEST_P(TwoRunsAtOnce, TheSecondRefusesAndTheFirstFinishesExactly)
{
    ::link(A.c_str(), (dir / "l").c_str());
    const auto files = [&](std::vector<std::string> arguments) {
        for (std::string& argument : arguments) {
            const std::map<std::string, std::string> names{{"A", A}, {"B", B}, {"C", C}, {"X", X}, {"L", dir / "l"}};
            if (names.count(argument))
                argument = names.at(argument);
        }
        return arguments;
    };
    std::vector<std::string> first{"--pause-at", std::to_string(2 * MiB)};
    for (const std::string& argument : files(GetParam().first))
        first.push_back(argument);
    const auto running = StartPaused(first);
    const std::string outputThen = ReadFile(A);
    // The directory, less the first run's lease, which it makes once it
    // has run a while.
    const auto listing = [&] {
        auto names = Listing(dir.path());
        std::erase_if(names, [](const std::string& name) { return name.starts_with(".zorvaku-run."); });
        return names;
    };
    const auto piecesThen = listing();

    const auto [status, said] = RunToTheEnd(files(GetParam().second));
    EXPECT_EQ(status, 2) << said;
    EXPECT_NE(said.find("は、ほかの Zorvaku が今"), std::string::npos) << said;
    EXPECT_TRUE(ReadFile(A) == outputThen) << "the second wrote nothing";
    EXPECT_EQ(listing(), piecesThen) << "the second made and removed nothing";

    running->Signal(SIGUSR1);
    const auto [firstStatus, firstSaid] = running->Finish();
    EXPECT_TRUE(WIFEXITED(firstStatus) && WEXITSTATUS(firstStatus) == 0) << firstSaid;
    if (GetParam().split)
        EXPECT_TRUE(JoinedPieces() == x);
    else
        EXPECT_TRUE(ReadFile(A) == head + b + c);
}

INSTANTIATE_TEST_SUITE_P(SameFiles, TwoRunsAtOnce,
    testing::Values(SecondRun{"two_joins_onto_one_output", {"join", "A", "A", "B", "C"}, {"join", "A", "A", "C"}, false},
        SecondRun{"a_join_onto_another_name_of_it", {"join", "A", "A", "B", "C"}, {"join", "L", "C"}, false},
        SecondRun{"two_splits_of_one_file", {"split", "X"}, {"split", "X"}, true}),
    [](const testing::TestParamInfo<SecondRun>& info) { return std::string(info.param.title); });

// A stop (SIGTERM) after another program appended to the output: the join
// cannot take its bytes back without cutting the other program's, so it
// leaves the output and keeps its record, and the next join explains
// instead of doubling what is there.
TEST_F(RecoveryTest, AStopThatCannotTakeBackKeepsTheRecordAndTheRerunExplains)
{
    const auto running = StartPaused({"--pause-at", std::to_string(2 * MiB), "join", A, A, B, C});
    AppendFile(A, "OTHER");
    running->Signal(SIGTERM);
    const int status = running->Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    ASSERT_TRUE(Exists(joinRecord));
    const std::string left = ReadFile(A);

    const auto [rerun, said] = RunToTheEnd(joinABC);
    EXPECT_EQ(rerun, 2) << said;
    EXPECT_NE(said.find("その結合が書いた内容ではありません"), std::string::npos) << said;
    EXPECT_TRUE(ReadFile(A) == left);
}

// Where the output's directory takes no new file, no record can be made:
// the join says so before it writes, goes on without one (the output itself
// can be written), and leaves no record anywhere.
TEST_F(RecoveryTest, AJoinIntoADirectoryThatTakesNoRecordSaysSoAndGoesOn)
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
    EXPECT_EQ(said.rfind("notice: 「" + output + "」のそばに作業の記録を作れないため", 0), 0u) << said;
    EXPECT_TRUE(ReadFile(output) == "head" + b + c);
    EXPECT_EQ(Listing(locked), std::vector<std::string>{"out"});
}

// What lies under a record's name is read as untrusted: anything but a whole
// record is refused at once, naming where it lies, and nothing is changed,
// followed, written or waited for.
struct UnderTheRecordsName {
    const char* title;
    std::function<void(const std::string& record, const std::string& dir)> put;
    friend void PrintTo(const UnderTheRecordsName& row, std::ostream* out) { *out << row.title; }
};

class NoWholeRecord : public RecoveryTest, public testing::WithParamInterface<UnderTheRecordsName> {};

TEST_P(NoWholeRecord, IsRefusedAtOnceAndNothingChanges)
{
    WriteFile(dir / "target", "a file of someone else's");
    GetParam().put(joinRecord, dir.path());
    std::vector<std::string> slots{A, B, C};
    const auto error = FailureOf([&] { JoinFiles(slots, A); });
    ASSERT_TRUE(error) << "joined past something that is no record";
    EXPECT_EQ(error->fault(), Fault::RecordUnreadable);
    EXPECT_EQ(error->record(), joinRecord);
    EXPECT_NE(ErrorText(*error).find("「" + joinRecord + "」"), std::string::npos);
    EXPECT_TRUE(ReadFile(A) == head);
    EXPECT_EQ(ReadFile(dir / "target"), "a file of someone else's");
    EXPECT_EQ(slots, (std::vector<std::string>{A, B, C}));
}

INSTANTIATE_TEST_SUITE_P(Things, NoWholeRecord,
    testing::Values(UnderTheRecordsName{"a_damaged_record",
                        [](const std::string& record, const std::string&) {
                            std::string text = KilledRunsRecord(JoinFacts{record, 5, {{"/b", 7}}});
                            text[text.find("length-before: 5")] = 'L';
                            WriteFile(record, text);
                        }},
        UnderTheRecordsName{"half_a_record",
            [](const std::string& record, const std::string& dir) {
                const std::string text = KilledRunsRecord(JoinFacts{dir + "/a", 5, {{"/b", 7}}});
                WriteFile(record, text.substr(0, text.size() / 2));
            }},
        UnderTheRecordsName{"a_record_of_a_split",
            [](const std::string& record, const std::string&) {
                WriteFile(record, KilledRunsRecord(SplitFacts{"/x", 7, "x", 1}));
            }},
        UnderTheRecordsName{"a_file_of_someone_else_s",
            [](const std::string& record, const std::string&) { WriteFile(record, "notes\n"); }},
        UnderTheRecordsName{"a_link_to_a_file",
            [](const std::string& record, const std::string& dir) {
                ::symlink((dir + "/target").c_str(), record.c_str());
            }},
        UnderTheRecordsName{"a_link_to_an_endless_device",
            [](const std::string& record, const std::string&) { ::symlink("/dev/urandom", record.c_str()); }},
        UnderTheRecordsName{"a_fifo", [](const std::string& record, const std::string&) { ::mkfifo(record.c_str(), 0644); }},
        UnderTheRecordsName{"a_directory",
            [](const std::string& record, const std::string&) { ::mkdir(record.c_str(), 0755); }}),
    [](const testing::TestParamInfo<UnderTheRecordsName>& info) { return std::string(info.param.title); });

// Record names stay within what a file system takes (255 bytes) and cut a
// long name only between characters; two long names that begin alike get
// records of their own; and a killed join onto such a name is finished.
TEST_F(RecoveryTest, LongNamesGetRecordsOfTheirOwnWithinTheLimit)
{
    std::string longName;
    while (longName.size() < 240)
        longName += "結合";  // three bytes a character
    const std::string first = dir / (longName + "1.bin"), second = dir / (longName + "2.bin");
    const std::string firstRecord = RunRecord::ForJoin(first).Path(), secondRecord = RunRecord::ForJoin(second).Path();
    for (const std::string& record : {firstRecord, secondRecord}) {
        const std::string name = BaseName(record);
        EXPECT_LE(name.size(), 255u - 13) << "room for a fresh version's name";
        EXPECT_EQ(name.find("結合"), 1u);
        EXPECT_EQ((name.size() - 1 - 17 - std::string(".zorvaku-join").size()) % 3, 0u) << "cut between characters";
    }
    EXPECT_NE(firstRecord, secondRecord);

    WriteFile(first, head);
    KillAt({"--pause-at", std::to_string(2 * MiB), "join", first, first, B, C});
    ASSERT_TRUE(Exists(firstRecord));
    const auto [status, said] = RunToTheEnd({"join", first, first, B, C});
    EXPECT_EQ(status, 0) << said;
    EXPECT_TRUE(ReadFile(first) == head + b + c);
    EXPECT_FALSE(Exists(firstRecord));
}

// Big files under records' names, whose heads make them look like records
// of a long list, are never held in memory whole: one under this output's
// record name is refused as no record, within its first bytes; one under
// another output's is read no further than its head, and the join goes on.
TEST_F(RecoveryTest, ABigFileUnderARecordsNameIsNeverHeldInMemory)
{
    const std::string record = RecordText({ThisProcess(), JoinFacts{A, 7, {{B, 1}}}});
    const std::string lookalike = record.substr(0, record.find("sources: ")) + "sources: 9999999999\n";
    for (const std::string& name : {joinRecord, dir / ".other.zorvaku-join"}) {
        WriteFile(name, name == joinRecord ? lookalike : lookalike.substr(0, lookalike.find("output: ")) + "output: /elsewhere\n");
        ASSERT_EQ(::truncate(name.c_str(), 3LL << 30), 0);  // sparse: 3 GiB of nothing after the head
    }
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    std::vector<std::string> slots{A, B};
    const auto error = FailureOf([&] { JoinFiles(slots, A); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->fault(), Fault::RecordUnreadable);
    EXPECT_EQ(error->record(), joinRecord);
    ::unlink(joinRecord.c_str());
    JoinFiles(slots, A);
    EXPECT_TRUE(ReadFile(A) == head + b) << "joined past the other output's record";
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB more at the peak";
}

// A killed join of thousands of files with long names, as the join list
// takes them: its record is longer than any fixed bound would let it be,
// and the next join still reads it, proves what was written and finishes.
TEST_F(RecoveryTest, AKilledJoinOfThousandsOfLongNamedFilesIsFinished)
{
    std::string deep = dir.path();
    for (int level = 0; level < 3; ++level) {
        deep += "/" + std::string(200, static_cast<char>('k' + level));
        ::mkdir(deep.c_str(), 0755);
    }
    JoinFacts killed{A, head.size(), {}};
    std::vector<std::string> slots{A};
    std::string all, written;
    for (int i = 0; i < 6000; ++i) {
        const std::string path = deep + "/" + std::to_string(i) + std::string(200, 'n');
        const std::string bytes = Pattern(64, static_cast<unsigned>(i));
        WriteFile(path, bytes);
        killed.sources.push_back({path, bytes.size()});
        slots.push_back(path);
        all += bytes;
    }
    written = all.substr(0, all.size() / 2 + 10);  // as far as the kill let it get
    AppendFile(A, written);
    const std::string record = KilledRunsRecord(killed);
    ASSERT_GT(record.size(), std::size_t{4} << 20);
    WriteFile(joinRecord, record);

    std::vector<Notice> told;
    JoinFiles(slots, A, {}, [&](const Notice& notice) { told.push_back(notice); });
    EXPECT_TRUE(ReadFile(A) == head + all);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front().kind, Notice::Kind::TookBack);
    EXPECT_EQ(told.front().count, written.size());
    EXPECT_FALSE(Exists(joinRecord));
}

// Whole records that cannot be the program's own record of this run, or
// whose run may still be at work: refused at once, and nothing changes.
struct RecordThatCannotBeUsed {
    const char* title;
    bool split;  // about a split of x, else a join onto a
    std::function<void(const std::string& dir)> put;
    Fault fault;
    const char* says;
    friend void PrintTo(const RecordThatCannotBeUsed& row, std::ostream* out) { *out << row.title; }
};

class RecordsThatCannotBeUsed : public RecoveryTest, public testing::WithParamInterface<RecordThatCannotBeUsed> {};

TEST_P(RecordsThatCannotBeUsed, AreRefusedAndNothingChanges)
{
    const auto& row = GetParam();
    WriteFile(dir / "y", c);
    for (int piece = 0; piece < 3; ++piece)  // a finished split of y beside x
        WriteFile(dir / PieceName(piece, "y"), c.substr(piece * PieceSize, PieceSize));
    row.put(dir.path());
    const auto before = Listing(dir.path());
    InDirectory inDir(dir.path());
    std::vector<std::string> slots{A, B};
    const auto error = FailureOf([&] { row.split ? (void)SplitFile(X) : JoinFiles(slots, A); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->fault(), row.fault);
    EXPECT_NE(ErrorText(*error).find(row.says), std::string::npos) << ErrorText(*error);
    EXPECT_EQ(Listing(dir.path()), before);
    EXPECT_TRUE(ReadFile(A) == head);
    EXPECT_TRUE(ReadFile(dir / "0y") == c.substr(0, PieceSize));
}

INSTANTIATE_TEST_SUITE_P(Records, RecordsThatCannotBeUsed,
    testing::Values(
        // A split of another file whose base name leads to the same record
        // name (a copied record, a collision): never the pieces of y.
        RecordThatCannotBeUsed{"a_split_of_another_base", true,
            [](const std::string& dir) {
                WriteFile(dir + "/.x.zorvaku-split", KilledRunsRecord(SplitFacts{dir + "/y", 2 * MiB + 7, "y", 3}));
            },
            Fault::RecordUnreadable, "壊れているか記録ではありません"},
        RecordThatCannotBeUsed{"a_split_of_endless_pieces", true,
            [](const std::string& dir) {
                WriteFile(dir + "/.x.zorvaku-split",
                    KilledRunsRecord(SplitFacts{dir + "/x", 5 * MiB + 12, "x", 9223372036854775807u}));
            },
            Fault::RecordUnreadable, "壊れているか記録ではありません"},
        // An empty file under the name of the empty last piece of a split
        // whose piece before it is not there: the split makes that piece
        // only after every piece before it, so it is no piece of its own
        // (the user's file, which stays).
        RecordThatCannotBeUsed{"an_empty_last_piece_after_a_missing_one", true,
            [](const std::string& dir) {
                WriteFile(dir + "/1x", "");
                WriteFile(dir + "/.x.zorvaku-split", KilledRunsRecord(SplitFacts{dir + "/x", PieceSize, "x", 2}));
            },
            Fault::Interrupted, "は空のファイルで、その分割が作ったものか確かめられません"},
        // A join never appends its output to itself; such a record would
        // prove any bytes of the output to be its own.
        RecordThatCannotBeUsed{"a_join_of_the_output_onto_itself", false,
            [](const std::string& dir) {
                WriteFile(dir + "/.a.zorvaku-join", KilledRunsRecord(JoinFacts{dir + "/a", 0, {{dir + "/a", MiB + 1}}}));
            },
            Fault::RecordUnreadable, "壊れているか記録ではありません"},
        // Another user's record, planted in a shared directory.
        // A record no lock of this machine holds whose run is alive: one
        // that a process still running wrote (through another view of the
        // file system).
        RecordThatCannotBeUsed{"a_record_of_a_run_still_alive", false,
            [](const std::string& dir) {
                WriteFile(dir + "/.a.zorvaku-join", RecordText({ThisProcess(), JoinFacts{dir + "/a", 0, {{dir + "/b", 7}}}}));
            },
            Fault::Busy, "は、ほかの Zorvaku が今結合しているところです"}),
    [](const testing::TestParamInfo<RecordThatCannotBeUsed>& info) { return std::string(info.param.title); });

// A file of another user's under the record's name, as anyone may put one
// in a shared directory (/tmp): it is left alone, and the join goes on
// without a record, having said so before its first byte; it never refuses
// for it, which would refuse every join onto that output for ever.
TEST_F(RecoveryTest, AFileOfAnotherUsersUnderTheRecordsNameIsLeftAloneAndTheJoinGoesOn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    for (const std::string& planted : {std::string(), KilledRunsRecord(JoinFacts{A, 0, {{B, 7}}})}) {
        SCOPED_TRACE(planted.empty() ? "an empty file" : "a record");
        WriteFile(A, head);
        WriteFile(joinRecord, planted);
        ASSERT_EQ(::chown(joinRecord.c_str(), 65534, 65534), 0);
        std::vector<std::string> slots{A, B};
        std::vector<Notice> told;
        JoinFiles(slots, A, {}, [&](const Notice& notice) { told.push_back(notice); });
        EXPECT_TRUE(ReadFile(A) == head + b);
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.front().kind, Notice::Kind::NoRecord);
        EXPECT_EQ(ReadFile(joinRecord), planted);
        struct stat status;
        ASSERT_EQ(::lstat(joinRecord.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, 65534u);
    }
}

// A killed join's output reached again under another name: the record is
// found beside the file the name leads to, or by the file its output now
// is, and the join finishes exactly instead of doubling.
struct OtherName {
    const char* title;
    std::function<void(const std::string& dir)> before;   // what is there before the join
    const char* killedOnto;                                // the output the killed join was given
    std::function<void(const std::string& dir)> rename;   // what is done after the kill
    const char* rerunOnto;                                 // the output the next join is given
    friend void PrintTo(const OtherName& row, std::ostream* out) { *out << row.title; }
};

class AnotherNameOfTheOutput : public RecoveryTest, public testing::WithParamInterface<OtherName> {};

TEST_P(AnotherNameOfTheOutput, FindsTheRecordAndFinishesExactly)
{
    const auto& row = GetParam();
    row.before(dir.path());
    const std::string first = ReadFile(dir / row.killedOnto);
    KillAt({"--pause-at", std::to_string(2 * MiB), "join", dir / row.killedOnto, B, C});
    row.rename(dir.path());
    const auto [status, said] = RunToTheEnd({"join", dir / row.rerunOnto, B, C});
    EXPECT_EQ(status, 0) << said;
    EXPECT_NE(said.find("notice: 中断されていた以前の結合の分"), std::string::npos) << said;
    EXPECT_TRUE(ReadFile(dir / row.rerunOnto) == first + b + c);
    for (const std::string& name : Listing(dir.path()))
        EXPECT_EQ(name.find(".zorvaku-join"), std::string::npos) << name << " is left";
}

INSTANTIATE_TEST_SUITE_P(Names, AnotherNameOfTheOutput,
    testing::Values(OtherName{"a_link_to_a_file_the_join_made",
                        [](const std::string& dir) { ::symlink("made", (dir + "/link").c_str()); }, "link",
                        [](const std::string&) {}, "link"},
        OtherName{"the_output_became_a_link", [](const std::string&) {}, "a",
            [](const std::string& dir) {
                ::rename((dir + "/a").c_str(), (dir + "/real").c_str());
                ::symlink("real", (dir + "/a").c_str());
            },
            "a"},
        OtherName{"a_hard_link_of_the_output", [](const std::string&) {}, "a",
            [](const std::string& dir) { ::link((dir + "/a").c_str(), (dir + "/l").c_str()); }, "l"}),
    [](const testing::TestParamInfo<OtherName>& info) { return std::string(info.param.title); });

// What killed runs left half made beside the files (fresh versions of
// records never put in place, whatever they hold, even nothing; pieces
// never put in place) goes at the next run; nothing else does: not a file
// of the user's, not what a live run makes, not what a run on another
// machine makes. The runs that cannot be looked up from here are watched
// all at once: one watch, however many.
TEST_F(RecoveryTest, WhatKilledRunsLeftHalfMadeGoesAndNothingElse)
{
    RecordWriter gone = ThisProcess(), elsewhere = ThisProcess(), goneElsewhere = ThisProcess();
    gone.boot = "a boot before this one";
    elsewhere.machine = "far-away";
    goneElsewhere.machine = "far-away, and gone";
    const std::string goneTag = TagOf(gone), liveTag = TagOf(ThisProcess()), elsewhereTag = TagOf(elsewhere);
    std::map<std::string, std::string> leftovers{
        {".a.zorvaku-join." + goneTag + ".new", ""},
        {".b.zorvaku-join." + goneTag + ".new", KilledRunsRecord(JoinFacts{B, 1, {{C, 7}}})},
        {".0x.zorvaku-piece." + goneTag + ".new", Pattern(300, 5)},
        {".zorvaku-run." + goneTag + ".lease", "00000000000000000007\n"},
        // Of a run that cannot be looked up from here and renews no lease.
        {".0x.zorvaku-piece." + TagOf(goneElsewhere) + ".new", Pattern(300, 6)},
    };
    // The leases of runs of other machines, gone, renewed no more.
    for (int machine = 0; machine < 5; ++machine) {
        RecordWriter far = ThisProcess();
        far.machine = "far-away number " + std::to_string(machine);
        leftovers[".zorvaku-run." + TagOf(far) + ".lease"] = "00000000000000000003\n";
    }
    std::map<std::string, std::string> kept{
        {".a.zorvaku-join.12345678.new", "mine"},
        {".a.zorvaku-join." + liveTag + ".new", "a live run's"},
        // Of a run that cannot be looked up from here and renews its lease.
        {".a.zorvaku-join." + elsewhereTag + ".new", "another machine's"},
    };
    const RenewedLease renewed(dir.path(), elsewhereTag);
    // A gone run's leftover that is another user's: not this run's to remove.
    const std::string theirs = ".c.zorvaku-join." + goneTag + ".new";
    if (::geteuid() == 0)
        kept[theirs] = "another user's";
    for (const auto& [name, bytes] : leftovers)
        WriteFile(dir / name, bytes);
    for (const auto& [name, bytes] : kept)
        WriteFile(dir / name, bytes);
    if (kept.contains(theirs)) {
        ASSERT_EQ(::chown((dir / theirs).c_str(), 65534, 65534), 0);
    }
    std::vector<std::string> slots{A, B};
    int watches = 0;
    JoinFiles(slots, A, {}, [&](const Notice& notice) { watches += notice.kind == Notice::Kind::Watching; });
    EXPECT_EQ(watches, 1);
    for (const auto& [name, bytes] : leftovers)
        EXPECT_FALSE(Exists(dir / name)) << name;
    for (const auto& [name, bytes] : kept)
        EXPECT_EQ(ReadFile(dir / name), bytes) << name;
}

// Files of another user's named as this program names its own (leases of
// runs that cannot be looked up, a claim, a record under another name of
// the output, half-made files), as anyone may put them in a shared
// directory (/tmp), and keep changing: they stay, decide nothing and cost
// no wait. A one-byte join beside them is done at once, and so is the next.
TEST_F(RecoveryTest, FilesOfAnotherUsersNamedLikeOursCostNothing)
{
    if (::geteuid() != 0)
        ZORVAKU_SKIP_OR_FAIL("only root can give a file to another user");
    std::vector<std::string> theirs;
    std::vector<std::unique_ptr<RenewedLease>> renewed;
    for (int machine = 0; machine < 5; ++machine) {
        RecordWriter far = ThisProcess();
        far.machine = "far-away number " + std::to_string(machine);
        renewed.push_back(std::make_unique<RenewedLease>(dir.path(), TagOf(far)));
        theirs.push_back(".zorvaku-run." + TagOf(far) + ".lease");
        if (machine == 0) {
            theirs.push_back(".a.zorvaku-join." + TagOf(far) + ".claim");
            WriteFile(dir / theirs.back(), KilledRunsRecord(JoinFacts{A, 0, {{B, 7}}}));
            theirs.push_back(".0x.zorvaku-piece." + TagOf(far) + ".new");
            WriteFile(dir / theirs.back(), "half");
        }
    }
    // And of a run of another machine that has no lease beside them.
    RecordWriter leaseless = ThisProcess();
    leaseless.machine = "far-away, with no lease";
    theirs.push_back(".a.zorvaku-join." + TagOf(leaseless) + ".claim");
    WriteFile(dir / theirs.back(), KilledRunsRecord(JoinFacts{A, 0, {{B, 7}}}));
    theirs.push_back(".b.zorvaku-join." + TagOf(leaseless) + ".new");
    WriteFile(dir / theirs.back(), "half");
    theirs.push_back(".another-name.zorvaku-join");
    WriteFile(dir / theirs.back(), KilledRunsRecord(JoinFacts{A, 0, {{B, 7}}}));
    for (const std::string& name : theirs)
        ASSERT_EQ(::chown((dir / name).c_str(), 65534, 65534), 0) << name;
    WriteFile(B, "1");
    for (int run = 0; run < 2; ++run) {
        std::vector<std::string> slots{A, B};
        std::vector<Notice> told;
        JoinFiles(slots, A, {}, [&](const Notice& notice) { told.push_back(notice); });
        EXPECT_TRUE(told.empty()) << NoticeText(told.front());
    }
    EXPECT_TRUE(ReadFile(A) == head + "1" + "1");
    for (const std::string& name : theirs)
        EXPECT_TRUE(Exists(dir / name)) << name;
}

// A run that cannot be looked up from here (its machine is another's, with
// a boot of its own; a process that was its namespace's init) is told by its
// lease: watched for a few seconds, said first, a record whose lease is
// renewed meanwhile is refused as a live run's, saying so, and nothing
// changes; one whose lease does not change (or that has none) is a killed
// run's, finished exactly. A file of another user's under the lease's name,
// however busily renewed, is no lease of this user's run: not even watched.
// No record refuses for ever: the host's init is never taken for its
// writer.
// The writer of a killed run's record, forged as one that cannot be looked
// up from here, and whether a lease beside it is renewed meanwhile, and by
// whom.
enum class Renewal { None, ByTheRun, ByAnotherUser };

struct LeaseCase {
    const char* title;
    bool split;
    bool otherMachine;  // else its namespace's init, as the host's init looks
    Renewal renewed;
    friend void PrintTo(const LeaseCase& row, std::ostream* out) { *out << row.title; }
};

class LeaseWatch : public RecoveryTest, public testing::WithParamInterface<LeaseCase> {};

TEST_P(LeaseWatch, ARunThatCannotBeLookedUpIsToldByItsLease)
{
    const LeaseCase& row = GetParam();
    const bool split = row.split;
    WriteFile(A, head);
    KillAtTwoMiB(split);
    const std::string& record = split ? splitRecord : joinRecord;
    auto contents = ParseRecord(ReadFile(record));
    ASSERT_TRUE(contents);
    if (row.otherMachine) {
        contents->writer.machine = "another machine's id";
        contents->writer.boot = "another machine's boot";
    } else {
        // As a run inside a pid namespace without a /proc of its own
        // recorded itself once: the host's init.
        std::istringstream init(ReadFile("/proc/1/stat").substr(ReadFile("/proc/1/stat").rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 22; ++i)
            init >> field;
        contents->writer.pid = 1;
        contents->writer.started = std::stoull(field);
    }
    WriteFile(record, RecordText(*contents));
    const std::string files = split ? JoinedPieces() : ReadFile(A);
    std::optional<RenewedLease> lease;
    if (row.renewed != Renewal::None)
        lease.emplace(dir.path(), TagOf(contents->writer));
    if (row.renewed == Renewal::ByAnotherUser) {
        if (::geteuid() != 0)
            ZORVAKU_SKIP_OR_FAIL("only root can give a file to another user");
        ASSERT_EQ(::chown((dir / (".zorvaku-run." + TagOf(contents->writer) + ".lease")).c_str(), 65534, 65534), 0);
    }
    const auto before = ListingLessHalfMade();
    const auto [status, said] = RunToTheEnd(split ? splitX : joinABC);
    EXPECT_EQ(said.find("秒見守っています") != std::string::npos, row.renewed != Renewal::ByAnotherUser) << said;
    if (row.renewed == Renewal::ByTheRun) {
        EXPECT_EQ(status, 2) << said;
        EXPECT_NE(said.find("秒見守りましたが、その間も"), std::string::npos) << said;
        EXPECT_EQ(ListingLessHalfMade(), before);
        EXPECT_TRUE((split ? JoinedPieces() : ReadFile(A)) == files);
        return;
    }
    EXPECT_EQ(status, 0) << said;
    EXPECT_TRUE((split ? JoinedPieces() : ReadFile(A)) == (split ? x : head + b + c));
    EXPECT_FALSE(Exists(record));
}

// Each row watches a lease for seconds: rows of their own, so that the
// shards run them side by side.
INSTANTIATE_TEST_SUITE_P(Writers, LeaseWatch,
    testing::Values(LeaseCase{"join_another_machine_renewed", false, true, Renewal::ByTheRun},
        LeaseCase{"join_another_machine_gone", false, true, Renewal::None},
        LeaseCase{"join_another_machine_renewed_by_another_user", false, true, Renewal::ByAnotherUser},
        LeaseCase{"join_pid_1_renewed", false, false, Renewal::ByTheRun},
        LeaseCase{"join_pid_1_gone", false, false, Renewal::None},
        LeaseCase{"split_another_machine_renewed", true, true, Renewal::ByTheRun},
        LeaseCase{"split_another_machine_gone", true, true, Renewal::None},
        LeaseCase{"split_pid_1_renewed", true, false, Renewal::ByTheRun},
        LeaseCase{"split_pid_1_gone", true, false, Renewal::None}),
    [](const testing::TestParamInfo<LeaseCase>& info) { return std::string(info.param.title); });

// A folder moved after a kill: the record is whole and about this output, so
// the refusal says what cannot be checked (the files where the killed join
// read them), not that the record is damaged.
TEST_F(RecoveryTest, AFolderMovedAfterAKillIsToldAsItIs)
{
    const std::string sub = dir / "sub", moved = dir / "moved";
    ::mkdir(sub.c_str(), 0755);
    for (const auto& [name, bytes] : {std::pair{"a", head}, std::pair{"b", b}})
        WriteFile(sub + "/" + name, bytes);
    KillAt({"--pause-at", std::to_string(2 * MiB), "join", sub + "/a", sub + "/a", sub + "/b"});
    ::rename(sub.c_str(), moved.c_str());
    const auto [status, said] = RunToTheEnd({"join", moved + "/a", moved + "/a", moved + "/b"});
    EXPECT_EQ(status, 2);
    EXPECT_NE(said.find("確かめるための「" + sub + "/b」を読めません"), std::string::npos) << said;
}

// A source whose name leaves room for the names of pieces 0 to 9 but not of
// piece 10: the split is refused before anything is made, naming the first
// piece that cannot be. A record such a split left when killed (by a
// version that began anyway) proves its pieces all the same, which go, and
// is then stale: the refusal is the name's, never the record's for ever.
TEST_F(RecoveryTest, ASplitWhosePiecesCannotAllBeNamedIsRefusedAndAKilledOnesPiecesGo)
{
    const std::string name(NAME_MAX - 1, 'n');
    const std::string data = Pattern(10 * PieceSize + 1, 5);
    WriteFile(dir / name, data);
    InDirectory inDir(dir.path());
    const auto before = Listing(dir.path());
    const auto refused = [&](const NoticeFn& notice) {
        const auto error = FailureOf([&] { SplitFile(dir / name, {}, notice); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->err(), ENAMETOOLONG);
        EXPECT_EQ(error->file(), "10" + name);
        EXPECT_EQ(Listing(dir.path()), before);
    };
    refused({});

    for (int piece = 0; piece < 10; ++piece)
        WriteFile(dir / PieceName(piece, name), data.substr(piece * PieceSize, PieceSize));
    WriteFile(RunRecord::ForSplit(name).Path(), KilledRunsRecord(SplitFacts{dir / name, data.size(), name, 11}));
    std::vector<Notice> told;
    refused([&](const Notice& notice) { told.push_back(notice); });
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].kind, Notice::Kind::TookBack);
    EXPECT_EQ(told[0].count, 10u);
}

// The lock on its own: a killed run's record, whose writer is gone, that a
// process holds locked (as a run of this record's, at work through another
// path to it, would) is that process's; the rerun refuses and changes
// nothing, and once the lock goes it finishes exactly.
TEST_F(RecoveryTest, ALockedRecordIsBusyThoughItsWriterIsGone)
{
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "join");
        KillAtTwoMiB(split);
        const std::string& record = split ? splitRecord : joinRecord;
        const int locked = ::open(record.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(locked, 0);
        ASSERT_EQ(::flock(locked, LOCK_EX | LOCK_NB), 0);
        const auto before = ListingLessHalfMade();
        const std::string files = split ? JoinedPieces() : ReadFile(A);

        // Whatever the locked file says: the lock is looked at before a
        // word of it is read, so that what a live run holds is never judged
        // by its text.
        const std::string text = ReadFile(record);
        auto far = ParseRecord(text);
        ASSERT_TRUE(far);
        far->writer.machine = "far-away";
        for (const std::string& says : {text, std::string("no record at all\n"), RecordText(*far)}) {
            WriteFile(record, says);  // the same file, still locked
            const auto [status, said] = RunToTheEnd(split ? splitX : joinABC);
            EXPECT_EQ(status, 2) << said;
            EXPECT_NE(said.find("ほかの Zorvaku が今"), std::string::npos) << said;
            EXPECT_EQ(said.find("別のコンピューター"), std::string::npos) << said;
            EXPECT_EQ(Listing(dir.path()), before);
            EXPECT_TRUE((split ? JoinedPieces() : ReadFile(A)) == files);
        }
        WriteFile(record, text);

        ::close(locked);
        const auto [again, saidAgain] = RunToTheEnd(split ? splitX : joinABC);
        EXPECT_EQ(again, 0) << saidAgain;
        EXPECT_TRUE((split ? JoinedPieces() : ReadFile(A)) == (split ? x : head + b + c));
        EXPECT_FALSE(Exists(record));
    }
}

// A killed run's record taken by a rerun and then taken from it before the
// cut (renamed away by another program, or put back under the record's
// name), or with more than the record in it: the rerun no longer holds what
// it proved, and cuts or removes nothing on its word; what the killed run
// wrote stays, to be proved again.
TEST_F(RecoveryTest, AClaimTakenAwayBeforeTheCutCutsNothing)
{
    enum class Then { PutBack, AnotherRecordUnderTheClaim, MoreBytesInTheClaim };
    for (const auto& [split, then] : {std::pair{false, Then::PutBack}, {true, Then::PutBack},
             {false, Then::AnotherRecordUnderTheClaim}, {true, Then::AnotherRecordUnderTheClaim},
             {false, Then::MoreBytesInTheClaim}, {true, Then::MoreBytesInTheClaim}}) {
        const bool replaced = then == Then::AnotherRecordUnderTheClaim;
        SCOPED_TRACE(std::string(split ? "split" : "join")
            + (replaced                        ? ", another record under the claim's name"
                  : then == Then::PutBack ? ""
                                               : ", bytes added to the claim"));
        for (const std::string& name : Listing(dir.path())) {
            if (name.find(".zorvaku-") != std::string::npos || (name.ends_with("x") && name != "x"))
                ::unlink((dir / name).c_str());
        }
        WriteFile(A, head);
        KillAtTwoMiB(split);
        const std::string files = split ? JoinedPieces() : ReadFile(A);
        ASSERT_NE(files, split ? std::string() : head) << "the killed run wrote nothing";

        InDirectory inDir(dir.path());
        RunRecord record = split ? RunRecord::ForSplit("x") : RunRecord::ForJoin(A);
        const auto facts = record.TakeKilled(split ? X : A, split ? std::nullopt : IdentityAt(A, true));
        ASSERT_TRUE(facts);
        std::string claim;
        for (const std::string& name : Listing(dir.path())) {
            if (name.ends_with(".claim"))
                claim = dir / name;
        }
        ASSERT_FALSE(claim.empty());
        if (then == Then::MoreBytesInTheClaim)
            AppendFile(claim, "more");
        else
            ASSERT_EQ(::rename(claim.c_str(), (split ? splitRecord : joinRecord).c_str()), 0);
        // Or, as a view that goes by names shows it, another run's record
        // under the claim's name.
        if (replaced) {
            RecordWriter other = ThisProcess();
            other.started += 1;
            WriteFile(claim, RecordText({other, *facts}));
        }

        const auto error = FailureOf([&] {
            if (split) {
                RemoveKilledSplit(std::get<SplitFacts>(*facts), X, record);
            } else {
                AppendStream output;
                output.Open(A, Operation::Join);
                TakeBackKilledJoin(std::get<JoinFacts>(*facts), output, record);
            }
        });
        ASSERT_TRUE(error) << "cut on the word of a record no longer held";
        EXPECT_EQ(error->fault(), Fault::Busy);
        EXPECT_TRUE((split ? JoinedPieces() : ReadFile(A)) == files);
        const std::string& left = then == Then::MoreBytesInTheClaim ? claim : (split ? splitRecord : joinRecord);
        EXPECT_TRUE(Exists(left));
        EXPECT_FALSE(FailureOf([&] { record.DropTaken(); }) == std::nullopt) << "a record no longer held was removed";
        EXPECT_TRUE(Exists(left));
    }
}

// A run removes its own record only: one put under the record's name in its
// place, or its own taken out to another name (by a run that took it for a
// killed run's), is another run's business; the removal refuses, saying the
// run was taken over, and what lies there stays.
TEST_F(RecoveryTest, ARunRemovesItsOwnRecordAndNoOther)
{
    enum class Taken { AnotherFileUnderItsName, OutToAnotherName, Removed };
    for (const Taken taken : {Taken::AnotherFileUnderItsName, Taken::OutToAnotherName, Taken::Removed}) {
        SCOPED_TRACE(taken == Taken::AnotherFileUnderItsName ? "another file under its name"
                : taken == Taken::OutToAnotherName           ? "taken out to another name"
                                                             : "claimed and removed");
        RunRecord record = RunRecord::ForJoin(A);
        ASSERT_TRUE(record.Write(JoinFacts{A, head.size(), {{B, b.size()}}}));
        const std::string elsewhere = dir / ".a.zorvaku-join.elsewhere";
        if (taken == Taken::AnotherFileUnderItsName) {
            WriteFile(elsewhere, "another run's record");
            ASSERT_EQ(::rename(elsewhere.c_str(), joinRecord.c_str()), 0);
        } else {
            ASSERT_EQ(::rename(joinRecord.c_str(), elsewhere.c_str()), 0);
            if (taken == Taken::Removed)
                ::unlink(elsewhere.c_str());
        }
        const auto error = FailureOf([&] { record.Remove(); });
        ASSERT_TRUE(error) << "a record that is not the run's own taken for removed";
        EXPECT_EQ(error->fault(), Fault::TakenOver);
        if (taken == Taken::AnotherFileUnderItsName) {
            EXPECT_EQ(ReadFile(joinRecord), "another run's record");
        } else if (taken == Taken::OutToAnotherName) {
            EXPECT_TRUE(Exists(elsewhere));
        }
        ::unlink(joinRecord.c_str());
        ::unlink(elsewhere.c_str());
    }
}

// A run held up in the middle (paused here, as by SIGSTOP, a debugger or a
// file system that hangs) whose record another run took meanwhile, for a
// killed run's: its record renamed away to a claim, replaced by a copy (as a
// sync client does), written over in place with another run's (as a view
// that shows another file under the same identity would show it), or
// claimed and removed. The lease's renewal finds it so and keeps the lease
// no more; once the run goes on, it writes nothing more, puts no piece in
// place, cuts and removes nothing of the other run's (the output, the
// pieces placed, the record where it lies), gives every slot its path back,
// and fails saying another Zorvaku took its work over: never a success. A
// record renamed away and put back a moment later (a run that claimed it
// by mistake, and found so by its bytes) was never taken: the run goes on
// and ends well.
enum class Taking { RenamedAway, ReplacedByACopy, WrittenOver, Removed, RenamedAwayAndPutBack };

struct TakenOverCase {
    const char* title;
    bool split;
    std::uint64_t pauseAt;
    Taking taking;
    bool large = false;  // a split of 12 MiB, whose copying threads are at work in the middle
    friend void PrintTo(const TakenOverCase& row, std::ostream* out) { *out << row.title; }
};

class TakenOver : public RecoveryTest, public testing::WithParamInterface<TakenOverCase> {};

TEST_P(TakenOver, TheRunStopsTouchesNothingMoreAndNeverTellsSuccess)
{
    const TakenOverCase& row = GetParam();
    std::vector<std::string> arguments{"--pause-at", std::to_string(row.pauseAt)};
    for (const std::string& argument : row.split ? splitX : joinABC)
        arguments.push_back(argument);
    if (row.large) {
        WriteFile(dir / "y", Pattern(12 * MiB + 3, 4));
        arguments.back() = dir / "y";
    }
    const auto running = StartPaused(arguments);
    const auto lease = [&] {
        for (const std::string& name : Listing(dir.path())) {
            if (name.starts_with(".zorvaku-run."))
                return dir / name;
        }
        return std::string();
    };
    // Its lease, made once it has run a while: the renewal goes on while it
    // is held up.
    for (int tries = 0; tries < 500 && lease().empty(); ++tries)
        ::usleep(10000);
    const std::string itsLease = lease();
    ASSERT_FALSE(itsLease.empty()) << "the run made no lease";

    const std::string record = row.large ? dir / ".y.zorvaku-split" : row.split ? splitRecord : joinRecord;
    const std::string elsewhere = record + "." + "12345678-1-2.claim";
    switch (row.taking) {
    case Taking::RenamedAway: ASSERT_EQ(::rename(record.c_str(), elsewhere.c_str()), 0); break;
    case Taking::ReplacedByACopy:
        WriteFile(elsewhere, ReadFile(record));
        ASSERT_EQ(::rename(elsewhere.c_str(), record.c_str()), 0);
        break;
    case Taking::WrittenOver: {
        auto other = ParseRecord(ReadFile(record));
        ASSERT_TRUE(other);
        other->writer.started += 1;
        WriteFile(record, RecordText(*other));
        break;
    }
    case Taking::Removed: ASSERT_EQ(::unlink(record.c_str()), 0); break;
    case Taking::RenamedAwayAndPutBack: {
        ASSERT_EQ(::rename(record.c_str(), elsewhere.c_str()), 0);
        // Once the renewal has looked (the lease renewed), and the run has
        // gone on to its next buffer, it goes back.
        const std::string count = ReadFile(itsLease);
        for (int tries = 0; tries < 500 && ReadFile(itsLease) == count; ++tries)
            ::usleep(10000);
        running->Signal(SIGUSR1);
        ::usleep(100000);
        ASSERT_EQ(::rename(elsewhere.c_str(), record.c_str()), 0);
        const auto [status, said] = running->Finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
        EXPECT_TRUE(row.split ? JoinedPieces() == x : ReadFile(A) == head + b + c);
        EXPECT_EQ(ListingLessHalfMade(), Listing(dir.path())) << "something of the run left";
        EXPECT_FALSE(Exists(record));
        return;
    }
    }
    const std::string taken = row.taking == Taking::RenamedAway ? elsewhere : record;
    const std::optional<std::string> takenThen = Exists(taken) ? std::optional(ReadFile(taken)) : std::nullopt;
    const std::string outputThen = ReadFile(A);
    const std::vector<std::string> placedThen = ListingLessHalfMade();
    for (int tries = 0; tries < 500 && Exists(itsLease); ++tries)
        ::usleep(10000);
    EXPECT_FALSE(Exists(itsLease)) << "the renewal did not find its record taken";

    running->Signal(SIGUSR1);
    const auto [status, said] = running->Finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << said;
    EXPECT_NE(said.find("ほかの Zorvaku が作業の記録「" + record + "」を引き継ぎました"), std::string::npos) << said;
    EXPECT_TRUE(ReadFile(A) == outputThen) << "the output changed after the record was taken";
    EXPECT_EQ(Exists(taken) ? std::optional(ReadFile(taken)) : std::nullopt, takenThen);
    EXPECT_EQ(Listing(dir.path()), placedThen) << "a piece placed or removed, or something left half made";
    if (!row.split) {
        EXPECT_NE(said.find("slots: " + A + "|" + B + "|" + C), std::string::npos) << said;
    }
}

INSTANTIATE_TEST_SUITE_P(Held, TakenOver,
    testing::Values(TakenOverCase{"join_in_a_file_its_record_renamed_away", false, 2 * MiB, Taking::RenamedAway},
        TakenOverCase{"join_in_a_file_its_record_replaced_by_a_copy", false, 2 * MiB, Taking::ReplacedByACopy},
        TakenOverCase{"join_in_a_file_its_record_written_over", false, 2 * MiB, Taking::WrittenOver},
        TakenOverCase{"join_in_a_file_its_record_renamed_away_and_put_back", false, 2 * MiB, Taking::RenamedAwayAndPutBack},
        TakenOverCase{"join_after_the_last_byte_its_record_removed", false, 5 * MiB + 12, Taking::Removed},
        // Its first piece copied, not yet in place.
        TakenOverCase{"split_at_its_first_piece_its_record_renamed_away", true, 1, Taking::RenamedAway},
        TakenOverCase{"split_in_the_middle_its_record_renamed_away", true, 2 * MiB, Taking::RenamedAway, true},
        TakenOverCase{"split_after_the_last_piece_its_record_removed", true, 5 * MiB + 12, Taking::Removed}),
    [](const testing::TestParamInfo<TakenOverCase>& info) { return std::string(info.param.title); });

// A file another run is writing (its output) is not read meanwhile: a join
// or split of it would copy bytes that run may yet take back.
TEST_F(RecoveryTest, AFileAnotherRunWritesIsNotReadMeanwhile)
{
    const int writing = ::open(B.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(writing, LOCK_EX | LOCK_NB), 0);
    std::vector<std::string> slots{A, B};
    for (const bool split : {false, true}) {
        InDirectory inDir(dir.path());
        const auto error = FailureOf([&] { split ? (void)SplitFile(B) : JoinFiles(slots, A); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->fault(), Fault::Busy);
        EXPECT_EQ(error->file(), B);
    }
    ::close(writing);
    EXPECT_TRUE(ReadFile(A) == head);
    EXPECT_FALSE(Exists(dir / "0b"));
}

}  // namespace
