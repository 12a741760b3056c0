#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fileops/copy/copier.h"
#include "fileops/join.h"
#include "fileops/record/record.h"
#include "fileops/record/recordtext.h"
#include "fileops/split.h"
#include "fileops/system/systemcalls.h"
#include "tests/mirror.h"
#include "tests/takenback.h"
#include "tests/testsupport.h"

using namespace zorvaku;
using namespace zorvaku::test;
using Slots = std::vector<std::string>;

namespace {

// Files on a FUSE file system that mirrors a directory (zorvaku_mirrorfs):
// one file under two names the system sees as two files, closes that fail
// as a network file system's do when it could not store a write, and reads
// that fail as a failing disk's do.
class MirroredFilesTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!fs.Mount())
            ZORVAKU_SKIP_OR_FAIL(fs.Error() + ": the mirrored cases are not tried");
    }

    TempDir dir;
    MirrorMount fs{dir.path()};
    const std::string backing = fs.Backing(), mirror = fs.Path();
};

// The file system takes every write but fails the close: the bytes of the
// file being joined may not be stored, so they are taken back and its slot
// keeps its path; once closes work again, the same join finishes.
TEST_F(MirroredFilesTest, AFailedCloseIsHandledLikeAFailedWrite)
{
    const std::string a = Pattern(300000, 1), b = Pattern(50000, 2);
    WriteFile(dir / "a", a);
    WriteFile(dir / "b", b);
    WriteFile(backing + "/out", "head");
    WriteFile(backing + "/.fail-flush", "");
    const std::string output = mirror + "/out";

    Slots slots{dir / "a", dir / "b"};
    const auto error = FailureOf([&] { JoinFiles(slots, output); });
    ASSERT_TRUE(TakenBack(error, {Action::Close, output, EIO}));
    EXPECT_EQ(ReadFile(backing + "/out"), "head");
    EXPECT_EQ(slots, (Slots{dir / "a", dir / "b"}));

    ::unlink((backing + "/.fail-flush").c_str());
    JoinFiles(slots, output);
    EXPECT_TRUE(ReadFile(backing + "/out") == "head" + a + b);
    EXPECT_EQ(slots, (Slots{"", ""}));
}

// A disk that fails in the middle of a listed file: the bytes of it that
// were read and written before the error are taken back, and it keeps its
// slot, so that the join finishes once the file can be read.
TEST_F(MirroredFilesTest, AReadErrorInTheMiddleOfAFileTakesItsBytesBack)
{
    const std::string x = Pattern(30000, 4), a = Pattern(5u << 20, 5);
    WriteFile(dir / "x", x);
    WriteFile(backing + "/a", a);
    WriteFile(dir / "out", "head");
    WriteFile(backing + "/.fail-read", "");
    Slots slots{dir / "x", mirror + "/a"};
    const auto error = FailureOf([&] { JoinFiles(slots, dir / "out"); });
    ASSERT_TRUE(TakenBack(error, {Action::Read, mirror + "/a", EIO}));
    EXPECT_TRUE(ReadFile(dir / "out") == "head" + x);
    EXPECT_EQ(slots, (Slots{"", mirror + "/a"}));

    ::unlink((backing + "/.fail-read").c_str());
    JoinFiles(slots, dir / "out");
    EXPECT_TRUE(ReadFile(dir / "out") == "head" + x + a);
}

// A split on the mirror, which has no copy of its own: within it, the
// kernel copies through its reads and writes; across file systems it
// refuses (EXDEV), and the pieces go through the copy buffers instead.
// Either way the pieces are exact, and a read that fails in the middle
// names the source and removes every piece made.
TEST_F(MirroredFilesTest, ASplitCopiesExactlyWhereTheKernelCopiesAndWhereItRefuses)
{
    struct Case {
        const char* title;
        bool sourceOnMirror;
        bool piecesOnMirror;
        bool failRead;  // the mirror's reads past 2 MiB fail
    };
    const Case cases[] = {
        {"within the mirror", true, true, false},
        {"onto the mirror from another file system", false, true, false},
        {"a failed read within the mirror", true, true, true},
        {"a failed read from the mirror onto another file system", true, false, true},
    };
    const std::string x = Pattern(5 * 1000000 + 17, 9);
    WriteFile(backing + "/x", x);
    WriteFile(dir / "x", x);
    const std::string elsewhere = dir / "pieces";
    ::mkdir(elsewhere.c_str(), 0755);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string source = c.sourceOnMirror ? mirror + "/x" : dir / "x";
        const std::string pieces = c.piecesOnMirror ? backing : elsewhere;
        const std::vector<std::string> before = Listing(pieces);
        if (c.failRead)
            WriteFile(backing + "/.fail-read", "");
        InDirectory inPieces(c.piecesOnMirror ? mirror : elsewhere);
        // Without the checksum file, whose hashing has the pieces copied
        // through buffers anyway: this is the kernel's copy, where it can.
        const auto error = FailureOf([&] { SplitFile(source, {}, {}, SplitOptions{false}); });
        ::unlink((backing + "/.fail-read").c_str());
        if (c.failRead) {
            ASSERT_TRUE(TakenBack(error, {Action::Read, source, EIO}));
            EXPECT_EQ(Listing(pieces), before) << "every piece made is gone";
            continue;
        }
        ASSERT_FALSE(error) << ErrorText(*error);
        std::string joined;
        for (int piece = 0; piece < 6; ++piece) {
            joined += ReadFile(pieces + "/" + std::to_string(piece) + "x");
            ::unlink((pieces + "/" + std::to_string(piece) + "x").c_str());
        }
        EXPECT_TRUE(joined == x);
        EXPECT_EQ(Listing(pieces), before);
    }
}

// The output typed as the mirror's name of the first listed file: device
// and inode differ, yet the source grows with every byte appended. The join
// stops early, takes its bytes back and says the output is the source.
TEST_F(MirroredFilesTest, TheOutputUnderANameTheIdentityCheckMissesIsNeverAppendedToItself)
{
    const std::string a = Pattern(8u << 20, 3);
    WriteFile(backing + "/A", a);
    WriteFile(dir / "b", "B");
    Slots slots{backing + "/A", dir / "b"};
    const auto error = FailureOf([&] { JoinFiles(slots, mirror + "/A"); });
    ASSERT_TRUE(error) << "A was appended to itself";
    EXPECT_EQ(error->fault(), Fault::OutputIsSource);
    EXPECT_EQ(error->file(), backing + "/A");
    EXPECT_TRUE(error->undone());
    EXPECT_TRUE(ReadFile(backing + "/A") == a);
    EXPECT_EQ(slots, (Slots{backing + "/A", dir / "b"}));
}

// A join killed on a stick or a share that is then mounted again, where
// every file has another device and inode number than before, or on one so
// slow that a write takes long: the next join proves what the killed one
// wrote by its bytes alone, and finishes exactly.
TEST_F(MirroredFilesTest, AKilledJoinIsFinishedAfterARemountAndOnASlowFileSystem)
{
    const std::string head = Pattern(MiB + 1, 1), b = Pattern(3 * MiB + 5, 2);
    for (const bool slow : {false, true}) {
        SCOPED_TRACE(slow ? "slow" : "remounted");
        WriteFile(backing + "/a", head);
        WriteFile(backing + "/b", b);
        if (slow)
            WriteFile(backing + "/.slow-write", "");
        const std::vector<std::string> join{
            TestProgram("zorvaku_coredriver"), "--every-step", "join", mirror + "/a", mirror + "/a", mirror + "/b"};
        std::vector<std::string> killed = join;
        killed.insert(killed.begin() + 2, {"--pause-at", std::to_string(2 * MiB)});
        {
            ChildProcess driver(killed);
            ASSERT_EQ(driver.ReadLine().rfind("paused ", 0), 0u);
            driver.Signal(SIGKILL);
            driver.Wait();
        }
        ASSERT_GT(FileSize(backing + "/a"), head.size());
        struct stat before, after;
        ::stat((mirror + "/a").c_str(), &before);
        fs.Unmount();
        ASSERT_TRUE(fs.Mount()) << "a new mount, with identities of its own";
        ::stat((mirror + "/a").c_str(), &after);
        EXPECT_NE(before.st_ino, after.st_ino) << "the file has another identity";

        ChildProcess again(join);
        const auto [status, said] = again.Finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
        EXPECT_TRUE(ReadFile(backing + "/a") == head + b);
        EXPECT_EQ(Listing(backing), (std::vector<std::string>(slow ? std::vector<std::string>{".slow-write", "a", "b"}
                                                                   : std::vector<std::string>{"a", "b"})));
        ::unlink((backing + "/.slow-write").c_str());
    }
}

// Where no lock is to be had (every flock fails with ENOLCK, as on a share
// without a lock service): a join and a split still keep their record, and
// a kill is taken back exactly by the next run.
TEST(NoLocks, AKilledRunKeepsItsRecordAndIsFinishedExactly)
{
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "join");
        TempDir dir;
        MirrorMount fs(dir.path());
        if (!fs.Mount({"--no-locks"}))
            ZORVAKU_SKIP_OR_FAIL(fs.Error() + ": the file system without locks is not tried");
        const std::string head = Pattern(MiB + 1, 1), b = Pattern(3 * MiB + 5, 2);
        WriteFile(fs / "a", head);
        WriteFile(fs / "b", b);
        std::vector<std::string> run{TestProgram("zorvaku_coredriver"), "--every-step"};
        if (split)
            run.insert(run.end(), {"split", fs / "b"});
        else
            run.insert(run.end(), {"join", fs / "a", fs / "a", fs / "b"});
        std::vector<std::string> killed = run;
        killed.insert(killed.begin() + 2, {"--pause-at", std::to_string(2 * MiB)});
        {
            ChildProcess driver(killed, StartIn(fs.Path()));
            ASSERT_EQ(driver.ReadLine().rfind("paused ", 0), 0u);
            driver.Signal(SIGKILL);
            driver.Wait();
        }
        EXPECT_TRUE(Exists(fs.Backing() + (split ? "/.b.zorvaku-split" : "/.a.zorvaku-join"))) << "no record was kept";

        ChildProcess again(run, StartIn(fs.Path()));
        const auto [status, said] = again.Finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
        EXPECT_NE(said.find(split ? "を削除しました" : "の末尾から取り除きました"), std::string::npos) << "nothing was taken back: " << said;
        if (split) {
            EXPECT_TRUE(ReadFile(fs / "0b") + ReadFile(fs / "1b") + ReadFile(fs / "2b") + ReadFile(fs / "3b") == b);
            EXPECT_TRUE(ReadFile(fs / "b.sha256") == SplitsChecksumFile("b", b));
            EXPECT_EQ(Listing(fs.Backing()), (std::vector<std::string>{"0b", "1b", "2b", "3b", "a", "b", "b.sha256"}));
        } else {
            EXPECT_TRUE(ReadFile(fs / "a") == head + b);
            EXPECT_EQ(Listing(fs.Backing()), (std::vector<std::string>{"a", "b"}));
        }
    }
}

// Where no lock is to be had, the rename that claims a killed run's record
// is the step only one run wins: a second run that looks meanwhile finds the
// first one's claim, a live run's, and refuses; it never takes the same
// record and proves and cuts on its word too.
TEST(NoLocks, OnlyOneRunTakesAKilledRunsRecord)
{
    TempDir dir;
    MirrorMount fs(dir.path());
    if (!fs.Mount({"--no-locks"}))
        ZORVAKU_SKIP_OR_FAIL(fs.Error() + ": the file system without locks is not tried");
    WriteFile(fs / "a", "head");
    WriteFile(dir / "b", "bbbbbbb");
    RecordWriter gone = ThisProcess();
    gone.started += 1;  // this process's number, another start: a run that is gone
    WriteFile(fs / ".a.zorvaku-join", RecordText({gone, JoinFacts{fs / "a", 4, {{dir / "b", 7}}}}));

    const auto output = IdentityAt(fs / "a", true);
    RunRecord first = RunRecord::ForJoin(fs / "a"), second = RunRecord::ForJoin(fs / "a");
    ASSERT_TRUE(first.TakeKilled(fs / "a", output));
    const auto error = FailureOf([&] { second.TakeKilled(fs / "a", output); });
    ASSERT_TRUE(error) << "two runs took one killed run's record";
    EXPECT_EQ(error->fault(), Fault::Busy);
}

// A file system that cannot sync a file (every fsync and fdatasync says
// EINVAL) keeps the bytes as it keeps them: a split and a join onto it
// succeed, once, with nothing of theirs left beside the files.
TEST(FileSystemWithoutSyncs, ASplitAndAJoinSucceedOnce)
{
    TempDir dir;
    MirrorMount fs(dir.path());
    if (!fs.Mount({"--no-sync"}))
        ZORVAKU_SKIP_OR_FAIL(fs.Error() + ": a file system without syncs is not tried");
    const std::string source = Pattern(2 * MiB + 3, 1);
    WriteFile(fs.Backing() + "/x", source);
    const InDirectory here(fs.Path());
    const auto error = FailureOf([&] { SplitFile(fs / "x"); });
    EXPECT_FALSE(error) << ErrorText(*error);
    EXPECT_EQ(ReadFile(fs.Backing() + "/0x") + ReadFile(fs.Backing() + "/1x") + ReadFile(fs.Backing() + "/2x"), source);
    Slots slots{fs / "0x", fs / "1x", fs / "2x"};
    const auto joinError = FailureOf([&] { JoinFiles(slots, fs / "y"); });
    EXPECT_FALSE(joinError) << ErrorText(*joinError);
    EXPECT_EQ(slots, (Slots{"", "", ""}));
    EXPECT_TRUE(ReadFile(fs.Backing() + "/y") == source);
    EXPECT_TRUE(ReadFile(fs.Backing() + "/x.sha256") == SplitsChecksumFile("x", source));
    EXPECT_EQ(Listing(fs.Backing()), (std::vector<std::string>{"0x", "1x", "2x", "x", "x.sha256", "y"}));
}

// A process started by parent (its first child found in /proc); -1 when none.
pid_t ChildOf(pid_t parent)
{
    for (int tries = 0; tries < 5000; ++tries) {
        int err = 0;
        for (const std::string& name : NamesIn("/proc", err)) {
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const std::string stat = FirstLineOf("/proc/" + name + "/stat", err);
            const std::size_t end = stat.rfind(')');
            std::istringstream fields(end == std::string::npos ? "" : stat.substr(end + 2));
            std::string state;
            long ppid = 0;
            if (fields >> state >> ppid && ppid == parent)
                return static_cast<pid_t>(std::stol(name));
        }
        ::usleep(1000);
    }
    return -1;
}

// Where a run goes: the host's pid namespace, or one of its own, with its
// own /proc (unshare -p -f --mount-proc: it is the namespace's process 1),
// or without (its /proc the host's: it is process 2 there, under a shell);
// a rerun also into the writer's namespace without a /proc of its own
// (nsenter).
enum class Place { Host, Namespace, NamespaceWithoutProc, WritersNamespaceWithoutProc };

// What happens to the writer, paused in its copy, before the rerun.
enum class Meanwhile {
    GoesOn,             // nothing: it goes on after the rerun
    Killed,             // SIGKILL
    Stopped,            // SIGSTOP, and SIGCONT after the rerun: a stopped container, a debugger
    LeaseCopied,        // its lease replaced by a copy of itself (cp -p, then mv), as a sync client does
    HeldByFileSystem,   // it writes through the mirror, which holds every operation after its third write
};

enum class Watch { Yes, No, Either };

// A join or split run in one pid namespace and a rerun of it in another,
// onto the same files through a view without locks (the mirror with
// --no-locks), so that the rerun tells whether the writer lives by looking
// it up where /proc shows it (a namespace below the rerun's, or its own
// without a /proc of its own: NSpid and state), and where it cannot, by
// its lease, watched (said first). A writer that lives, stopped or not, is
// refused as busy, and then ends well; a stopped one that cannot be seen,
// or one held by its file system, is taken for gone after the watch, and
// finished exactly, and when it goes on it finds its record taken and stops
// writing at once (at most the one write it was inside), never telling
// success; a killed one is finished exactly. A lease replaced by a copy is
// renewed all the same. A reused namespace inode alone never passes for the
// rerun's own run. A split in a namespace keeps its half-made pieces
// against a join from the host beside it. No byte is lost or doubled, and
// one run at most tells success.
struct NamespaceCase {
    const char* title;
    Place writer, rerun;
    Meanwhile meanwhile;
    bool split = false;                // the writer splits x, else joins b and c onto a
    Watch watch = Watch::Yes;          // the rerun watches the writer's lease
    bool takenOver = false;            // the rerun finishes the writer's work, which then stops
    bool rerunJoinsElsewhere = false;  // the rerun joins onto another file in the directory
    friend void PrintTo(const NamespaceCase& c, std::ostream* out) { *out << c.title; }
};

class PidNamespaces : public testing::TestWithParam<NamespaceCase> {};

TEST_P(PidNamespaces, EachRunTellsWhetherTheOtherLivesAndNoByteIsLostOrDoubled)
{
    const NamespaceCase& c = GetParam();
    for (const char* probe : {"--mount-proc", "--fork"}) {
        ChildProcess made({"/usr/bin/unshare", "-p", "-f", probe, "/bin/true"});
        if (const auto [status, said] = made.Finish(); !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ZORVAKU_SKIP_OR_FAIL("no pid namespace can be made here (unshare -p -f " + std::string(probe) + "): " + said);
    }
    TempDir dir;
    MirrorMount fs(dir.path());
    std::vector<std::string> options{"--no-locks"};
    if (c.meanwhile == Meanwhile::HeldByFileSystem)
        options.insert(options.end(), {"--hold", "write:/a:3"});
    if (!fs.Mount(options))
        ZORVAKU_SKIP_OR_FAIL(fs.Error() + ": the view without locks is not tried");
    const std::string backing = fs.Backing();
    const std::string head = Pattern(MiB + 1, 1), b = Pattern(3 * MiB + 5, 2), cc = Pattern(2 * MiB + 7, 3);
    WriteFile(backing + "/a", head);
    WriteFile(backing + "/e", head);
    WriteFile(dir / "b", b);
    WriteFile(dir / "c", cc);
    WriteFile(dir / "x", b + cc);
    pid_t writerDriver = -1;  // the writer's driver, as the host numbers it
    const auto command = [&](Place place, const std::string& directory, bool split, std::vector<std::string> options) {
        std::vector<std::string> arguments;
        switch (place) {
        case Place::Host: break;
        case Place::Namespace: arguments = {"/usr/bin/unshare", "--kill-child", "-p", "-f", "--mount-proc"}; break;
        case Place::NamespaceWithoutProc:
            arguments = {"/usr/bin/unshare", "--kill-child", "-p", "-f", "/bin/sh", "-c", "\"$0\" \"$@\"; exit $?"};
            break;
        case Place::WritersNamespaceWithoutProc:
            arguments = {"/usr/bin/nsenter", "--target", std::to_string(writerDriver), "--pid", "--"};
            break;
        }
        arguments.insert(arguments.end(), {TestProgram("zorvaku_coredriver"), "--every-step"});
        arguments.insert(arguments.end(), options.begin(), options.end());
        if (split)
            arguments.insert(arguments.end(), {"split", dir / "x"});
        else
            arguments.insert(arguments.end(), {"join", directory + "/a", directory + "/a", dir / "b", dir / "c"});
        return arguments;
    };
    // The writer works in the directory itself, but where its file system
    // holds it, through the mirror; the rerun the other way. A split pauses
    // as its first piece is copied, not yet in place: half made.
    const bool writerThroughMirror = c.meanwhile == Meanwhile::HeldByFileSystem;
    const std::string writerAt = writerThroughMirror ? fs.Path() : backing, rerunAt = writerThroughMirror ? backing : fs.Path();
    std::vector<std::string> pause{"--pause-at", c.split ? "1" : std::to_string(2 * MiB)};
    if (writerThroughMirror)
        pause.clear();
    ChildProcess writer(command(c.writer, writerAt, c.split, pause), StartIn(writerAt));
    if (writerThroughMirror)
        ASSERT_TRUE(fs.WaitForHold()) << "the writer never came to the hold";
    else
        ASSERT_EQ(writer.ReadLine().rfind("paused ", 0), 0u);
    writerDriver = c.writer == Place::Host ? writer.Pid()
        : c.writer == Place::Namespace     ? ChildOf(writer.Pid())
                                           : ChildOf(ChildOf(writer.Pid()));  // under the namespace's shell
    ASSERT_GT(writerDriver, 0);
    // The writer's lease, the one lease there, once it has made it: a run
    // that has run a while. (One held by its file system cannot make it.)
    std::string lease;
    for (int tries = 0; tries < 500 && lease.empty() && !writerThroughMirror; ++tries) {
        for (const std::string& name : Listing(backing))
            lease = name.starts_with(".zorvaku-run.") ? backing + "/" + name : lease;
        ::usleep(10000);
    }
    ASSERT_TRUE(writerThroughMirror || !lease.empty()) << "the writer made no lease";
    switch (c.meanwhile) {
    case Meanwhile::GoesOn:
    case Meanwhile::HeldByFileSystem: break;
    case Meanwhile::Killed: {
        // Its namespace ends with it: waited for, so that the next one made
        // may get its inode again, as the kernel does.
        char space[64] = {};
        ::readlink(("/proc/" + std::to_string(writerDriver) + "/ns/pid").c_str(), space, sizeof space - 1);
        writer.Signal(SIGKILL);
        writer.Wait();
        const auto ended = [&] {
            int err = 0;
            for (const std::string& name : NamesIn("/proc", err)) {
                char other[64] = {};
                if (::readlink(("/proc/" + name + "/ns/pid").c_str(), other, sizeof other - 1) > 0
                    && std::string(other) == space)
                    return false;
            }
            return true;
        };
        for (int tries = 0; tries < 500 && c.writer != Place::Host && !ended(); ++tries)
            ::usleep(10000);
        break;
    }
    case Meanwhile::Stopped: ::kill(writerDriver, SIGSTOP); break;
    case Meanwhile::LeaseCopied: {
        WriteFile(lease + ".copy", ReadFile(lease));
        struct stat status;
        ASSERT_EQ(::stat(lease.c_str(), &status), 0);
        const struct timespec times[2] = {status.st_atim, status.st_mtim};
        ::utimensat(AT_FDCWD, (lease + ".copy").c_str(), times, 0);
        ASSERT_EQ(::rename((lease + ".copy").c_str(), lease.c_str()), 0);
        break;
    }
    }

    std::vector<std::string> rerunArguments = command(c.rerun, rerunAt, c.split && !c.rerunJoinsElsewhere, {});
    if (c.rerunJoinsElsewhere)
        std::replace(rerunArguments.begin(), rerunArguments.end(), rerunAt + "/a", rerunAt + "/e");
    ChildProcess rerun(rerunArguments, StartIn(rerunAt));
    const auto [status, said] = rerun.Finish();
    ASSERT_TRUE(WIFEXITED(status)) << said;
    const bool watched = said.find("秒見守っています") != std::string::npos;
    if (c.watch != Watch::Either) {
        EXPECT_EQ(watched, c.watch == Watch::Yes) << said;
    }
    bool writerSucceeded = false;
    if (c.meanwhile != Meanwhile::Killed) {
        if (c.meanwhile == Meanwhile::Stopped)
            ::kill(writerDriver, SIGCONT);
        if (writerThroughMirror)
            fs.Release();
        else
            ::kill(writerDriver, SIGUSR1);
        const auto [writerStatus, writerSaid] = writer.Finish();
        writerSucceeded = WIFEXITED(writerStatus) && WEXITSTATUS(writerStatus) == 0;
        if (c.takenOver) {
            EXPECT_TRUE(WIFEXITED(writerStatus) && WEXITSTATUS(writerStatus) == 2) << writerSaid;
            EXPECT_NE(writerSaid.find("ほかの Zorvaku が作業の記録"), std::string::npos) << writerSaid;
        } else {
            EXPECT_TRUE(writerSucceeded) << writerSaid;
        }
    }
    if (c.rerunJoinsElsewhere) {
        EXPECT_EQ(WEXITSTATUS(status), 0) << said;
        EXPECT_TRUE(ReadFile(backing + "/e") == head + b + cc);
    } else if (c.meanwhile == Meanwhile::Killed || c.takenOver) {
        EXPECT_EQ(WEXITSTATUS(status), 0) << said;
    } else {
        EXPECT_EQ(WEXITSTATUS(status), 2) << said;
        EXPECT_NE(said.find(watched ? "秒見守りましたが、その間も" : "ほかの Zorvaku が今"), std::string::npos) << said;
    }
    const std::size_t successes = (WEXITSTATUS(status) == 0 && !c.rerunJoinsElsewhere) + writerSucceeded;
    EXPECT_EQ(successes, 1u) << said;
    std::vector<std::string> names{"a", "e"};
    if (c.split) {
        std::string joined;
        for (int piece = 0; piece < 6; ++piece) {
            names.push_back(std::to_string(piece) + "x");
            joined += Exists(backing + "/" + names.back()) ? ReadFile(backing + "/" + names.back()) : "";
        }
        EXPECT_TRUE(joined == b + cc) << "the pieces are not the source's";
        names.push_back("x.sha256");
        EXPECT_TRUE(ReadFile(backing + "/x.sha256") == SplitsChecksumFile("x", b + cc));
    } else if (writerThroughMirror) {
        // The one write the writer was inside when its file system held it
        // lands when it is let go, after the rerun's: at most one buffer.
        const std::string output = ReadFile(backing + "/a");
        EXPECT_TRUE(output.compare(0, head.size() + b.size() + cc.size(), head + b + cc) == 0) << "bytes lost or doubled";
        EXPECT_LE(output.size(), head.size() + b.size() + cc.size() + CopyBufferSize);
    } else {
        EXPECT_TRUE(ReadFile(backing + "/a") == head + b + cc) << "bytes lost or doubled";
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(Listing(backing), names);
}

INSTANTIATE_TEST_SUITE_P(WriterAndRerun, PidNamespaces,
    testing::Values(
        // Seen from the host: the namespace's processes are the host's too.
        NamespaceCase{"join_in_a_namespace_alive", Place::Namespace, Place::Host, Meanwhile::GoesOn, false, Watch::No},
        NamespaceCase{"join_in_a_namespace_stopped", Place::Namespace, Place::Host, Meanwhile::Stopped, false, Watch::No},
        // Killed, its namespace ends with it: no process of it is seen.
        NamespaceCase{"join_in_a_namespace_killed", Place::Namespace, Place::Host, Meanwhile::Killed},
        NamespaceCase{"join_on_the_host_alive", Place::Host, Place::Namespace, Meanwhile::GoesOn},
        NamespaceCase{"join_on_the_host_killed", Place::Host, Place::Namespace, Meanwhile::Killed},
        NamespaceCase{"join_on_the_host_stopped", Place::Host, Place::Namespace, Meanwhile::Stopped, false, Watch::Yes, true},
        NamespaceCase{"join_on_the_host_its_lease_replaced_by_a_copy", Place::Host, Place::Namespace, Meanwhile::LeaseCopied},
        NamespaceCase{"join_on_the_host_held_by_its_file_system", Place::Host, Place::Namespace, Meanwhile::HeldByFileSystem,
            false, Watch::Yes, true},
        NamespaceCase{"join_in_a_namespace_without_proc_rerun_there", Place::NamespaceWithoutProc,
            Place::WritersNamespaceWithoutProc, Meanwhile::GoesOn, false, Watch::No},
        // The rerun's namespace most often gets the killed one's inode again,
        // where the rerun sees that no process there is the writer; else it
        // watches.
        NamespaceCase{"join_in_a_namespace_without_proc_killed_rerun_in_a_new_one", Place::NamespaceWithoutProc,
            Place::NamespaceWithoutProc, Meanwhile::Killed, false, Watch::Either},
        NamespaceCase{"split_in_a_namespace_alive", Place::Namespace, Place::Host, Meanwhile::GoesOn, true, Watch::No},
        NamespaceCase{"split_in_a_namespace_killed", Place::Namespace, Place::Host, Meanwhile::Killed, true},
        NamespaceCase{"split_on_the_host_stopped", Place::Host, Place::Namespace, Meanwhile::Stopped, true, Watch::Yes, true},
        // A join from the host beside a split in a namespace removes none of
        // its half-made pieces.
        NamespaceCase{"split_in_a_namespace_beside_a_join", Place::Namespace, Place::Host, Meanwhile::GoesOn, true,
            Watch::No, false, true}),
    [](const testing::TestParamInfo<NamespaceCase>& info) { return std::string(info.param.title); });

// One directory seen two ways, directly and through the mirror, whose locks
// never meet: a killed join or split run again through each at once, as two
// windows open on a share and on its mount would. The run through the
// mirror is held at each step of its look, take-back and work while the
// direct run goes its whole way; then it goes on, or is killed there and the
// same run is made again. (And the other way round: the direct run paused
// in its copy while the mirror's goes its way.) Each run succeeds, refuses
// or is killed, with locks or without on the mirror; no byte is lost or
// doubled: the output is the head and b, c once for each success, the
// pieces are the source's, and nothing of any run is left beside them.
struct TwoViewsCase {
    const char* title;
    bool split;                      // a split of x into the directory, else a join of b and c onto a in it
    std::vector<std::string> mount;  // the mirror's options: where the run through it is held
    bool directPaused = false;       // instead, the direct run is paused in its copy
    bool committed = false;          // the held run's work is done: a kill leaves it done
    int holds = 1;                   // the direct run goes at the first; at the last the held run goes on or dies
    bool directPausedAtHold = false;  // the direct run goes at the hold only until it is paused in its copy
    friend void PrintTo(const TwoViewsCase& c, std::ostream* out) { *out << c.title; }
};

enum class AtTheHold { GoOn, Killed };

class TwoViews : public testing::TestWithParam<std::tuple<TwoViewsCase, AtTheHold, bool>> {};

TEST_P(TwoViews, EachRunSucceedsOrRefusesAndNoByteIsLostOrDoubled)
{
    const TwoViewsCase& c = std::get<0>(GetParam());
    const AtTheHold atTheHold = std::get<1>(GetParam());
    const bool locks = std::get<2>(GetParam());
    TempDir dir;
    MirrorMount fs(dir.path());
    const std::string backing = fs.Backing();
    const std::string head = Pattern(MiB + 1, 1), b = Pattern(3 * MiB + 5, 2), cc = Pattern(2 * MiB + 7, 3);
    WriteFile(backing + "/a", head);
    WriteFile(dir / "b", b);
    WriteFile(dir / "c", cc);
    WriteFile(dir / "x", b + cc);  // pieces 0x to 5x
    // The same join or split in the directory seen at directory.
    const auto run = [&](const std::string& directory, std::vector<std::string> options) {
        options.insert(options.begin(), {TestProgram("zorvaku_coredriver"), "--every-step"});
        if (c.split)
            options.insert(options.end(), {"split", dir / "x"});
        else
            options.insert(options.end(), {"join", directory + "/a", directory + "/a", dir / "b", dir / "c"});
        return std::make_unique<ChildProcess>(options, StartIn(directory));
    };
    {
        const auto killed = run(backing, {"--pause-at", std::to_string(2 * MiB)});
        ASSERT_EQ(killed->ReadLine().rfind("paused ", 0), 0u);
        killed->Signal(SIGKILL);
        killed->Wait();
    }
    std::vector<std::string> options = c.mount;
    if (!locks)
        options.push_back("--no-locks");
    if (!fs.Mount(options))
        ZORVAKU_SKIP_OR_FAIL(fs.Error() + ": the two views are not tried");

    std::vector<std::pair<int, std::string>> ends;
    const auto end = [&](ChildProcess& process) {
        const auto [status, said] = process.Finish();
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            return;
        ASSERT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2)) << said;
        ends.push_back({WEXITSTATUS(status), said});
    };
    const auto stopOrGoOn = [&](ChildProcess& process, const std::function<void()>& goOn) {
        if (atTheHold == AtTheHold::Killed)
            process.Signal(SIGKILL);
        goOn();
        end(process);
    };
    // The direct run, started now, once it is paused in its copy: it has
    // taken the killed run's record and holds its own.
    const auto pausedDirect = [&] {
        auto direct = run(backing, {"--pause-at", std::to_string(2 * MiB)});
        std::string said;
        for (std::string line; said.find("paused ") == std::string::npos && !(line = direct->ReadLine()).empty();)
            said += line + "\n";  // the take-back's notice, then the pause
        EXPECT_NE(said.find("paused "), std::string::npos) << said;
        return direct;
    };
    if (c.directPaused) {
        const auto direct = pausedDirect();
        end(*run(fs.Path(), {}));
        stopOrGoOn(*direct, [&] { direct->Signal(SIGUSR1); });
    } else if (c.directPausedAtHold) {
        // The held run read the killed run's record; the direct run took it
        // meanwhile, and its own live record lies under the name now.
        const auto mirrored = run(fs.Path(), {});
        ASSERT_TRUE(fs.WaitForHold()) << "the run through the mirror never came to the hold";
        const auto direct = pausedDirect();
        stopOrGoOn(*mirrored, [&] { fs.Release(); });
        direct->Signal(SIGUSR1);
        end(*direct);
    } else {
        const auto mirrored = run(fs.Path(), {});
        ASSERT_TRUE(fs.WaitForHold()) << "the run through the mirror never came to the hold";
        end(*run(backing, {}));
        for (int hold = 1; hold < c.holds; ++hold) {
            fs.Release();
            ASSERT_TRUE(fs.WaitForHold()) << "the run through the mirror never came to hold " << hold + 1;
        }
        stopOrGoOn(*mirrored, [&] { fs.Release(); });
    }
    if (atTheHold == AtTheHold::Killed)
        end(*run(backing, {}));

    std::size_t successes = atTheHold == AtTheHold::Killed && c.committed ? 1 : 0;
    for (const auto& [status, said] : ends) {
        successes += status == 0;
        // Another run at work; for a split, pieces there already, which
        // another split made.
        const bool busy = said.find("ほかの Zorvaku が今") != std::string::npos;
        const bool made = c.split && said.find("同じ名前のファイルが既にあります") != std::string::npos;
        EXPECT_TRUE(status == 0 || busy || made) << "a refusal for another reason: " << said;
    }
    EXPECT_GE(successes, 1u);
    if (c.split) {
        std::string joined;
        std::vector<std::string> pieces{"a"};
        for (int piece = 0; piece < 6; ++piece) {
            pieces.push_back(std::to_string(piece) + "x");
            joined += Exists(backing + "/" + pieces.back()) ? ReadFile(backing + "/" + pieces.back()) : "";
        }
        pieces.push_back("x.sha256");
        std::sort(pieces.begin(), pieces.end());
        EXPECT_TRUE(joined == b + cc) << "the pieces are not the source's";
        EXPECT_TRUE(ReadFile(backing + "/x.sha256") == SplitsChecksumFile("x", b + cc));
        EXPECT_EQ(Listing(backing), pieces);
        return;
    }
    std::string expected = head;
    for (std::size_t k = 0; k < successes; ++k)
        expected += b + cc;
    const std::string output = ReadFile(backing + "/a");
    EXPECT_EQ(output.size(), expected.size());
    EXPECT_TRUE(output == expected) << "bytes lost or doubled";
    EXPECT_EQ(Listing(backing), std::vector<std::string>{"a"});
}

INSTANTIATE_TEST_SUITE_P(KilledRunRunAgain, TwoViews,
    testing::Combine(
        testing::Values(
            TwoViewsCase{"join_record_opened", false, {"--hold", "open:.a.zorvaku-join:1"}},
            TwoViewsCase{"join_record_read", false, {"--hold", "read:.a.zorvaku-join:1"}},
            TwoViewsCase{"join_record_claimed", false, {"--hold", "rename:.a.zorvaku-join:1"}},
            TwoViewsCase{"join_output_cut_back", false, {"--hold", "truncate:/a:1"}},
            TwoViewsCase{"join_claim_removed", false, {"--hold", "unlink:.a.zorvaku-join:1"}},
            TwoViewsCase{"join_own_record_made", false, {"--hold", "create:.a.zorvaku-join:1"}},
            TwoViewsCase{"join_own_record_in_place", false, {"--hold", "rename:.a.zorvaku-join:2"}},
            // The direct run goes its way as the held run's record is being
            // made, and the held run dies once its record stands.
            TwoViewsCase{"join_run_between_look_and_record", false,
                {"--hold", "create:.a.zorvaku-join:1", "--hold", "rename:.a.zorvaku-join:2"}, false, false, 2},
            TwoViewsCase{"join_record_names_its_sources", false, {"--hold", "rename:.a.zorvaku-join:3"}},
            TwoViewsCase{"join_first_bytes_appended", false, {"--hold", "write:/a:1"}},
            // A record taken out of its name, still there, is a killed run's.
            TwoViewsCase{"join_own_record_taken_out", false, {"--hold", "rename:.a.zorvaku-join:4"}},
            TwoViewsCase{"join_own_record_removed", false, {"--hold", "unlink:.a.zorvaku-join:2"}, false, true},
            TwoViewsCase{"join_direct_run_paused_in_its_copy", false, {}, true},
            // The held run read the killed run's record through a view that
            // reports a name's file for an open one; the direct run's live
            // record lies under that name when it goes on.
            TwoViewsCase{"join_record_read_then_direct_run_at_work", false, {"--hold", "read:.a.zorvaku-join:1"},
                false, false, 1, true},
            TwoViewsCase{"split_record_read", true, {"--hold", "read:.x.zorvaku-split:1"}},
            TwoViewsCase{"split_record_claimed", true, {"--hold", "rename:.x.zorvaku-split:1"}},
            TwoViewsCase{"split_first_piece_removed", true, {"--hold", "unlink:/1x:1"}},
            TwoViewsCase{"split_claim_removed", true, {"--hold", "unlink:.x.zorvaku-split:1"}},
            TwoViewsCase{"split_own_record_in_place", true, {"--hold", "rename:.x.zorvaku-split:2"}},
            TwoViewsCase{"split_first_piece_in_place", true, {"--hold", "rename:/0x:1"}},
            TwoViewsCase{"split_own_record_removed", true, {"--hold", "unlink:.x.zorvaku-split:2"}, false, true},
            TwoViewsCase{"split_direct_run_paused_in_its_copy", true, {}, true},
            TwoViewsCase{"split_record_read_then_direct_run_at_work", true, {"--hold", "read:.x.zorvaku-split:1"},
                false, false, 1, true}),
        testing::Values(AtTheHold::GoOn, AtTheHold::Killed), testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<TwoViewsCase, AtTheHold, bool>>& info) {
        return std::string(std::get<0>(info.param).title) +
            (std::get<1>(info.param) == AtTheHold::Killed ? "_then_killed" : "") +
            (std::get<2>(info.param) ? "" : "_without_locks");
    });

}  // namespace
