#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fileops/copy/interruption.h"
#include "fileops/join.h"
#include "tests/testsupport.h"

using namespace zorvaku;
using namespace zorvaku::test;

namespace {

// A join or split run by the core driver in a child process, as the program
// runs it, interrupted from outside: signals, a file-size limit, a pipe whose
// reader goes, an exit from inside the work.
class InterruptionTest : public testing::Test {
protected:
    // A source of `size` bytes that is mostly a hole: its pattern head and
    // tail tell whether the bytes arrived in place, and it costs no disk.
    std::string SparseSource(const std::string& name, std::uint64_t size)
    {
        const std::string path = dir / name;
        WriteFile(path, Pattern(MiB, 7));
        ::truncate(path.c_str(), static_cast<off_t>(size - MiB));
        AppendFile(path, Pattern(MiB, 8));
        return path;
    }

    static std::vector<std::string> Driver(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), TestProgram("zorvaku_coredriver"));
        return arguments;
    }

    TempDir dir;
};

struct Interruption {
    const char* title;
    const char* operation;  // "join" or "split"
    int signal;             // sent in the middle; 0: the process exits there instead

    friend void PrintTo(const Interruption& row, std::ostream* out) { *out << row.title; }
};

class InterruptionsInTheMiddle : public InterruptionTest, public testing::WithParamInterface<Interruption> {};

// In the middle of a large file, the work is cut short: the join's output
// holds exactly what it held before, the split's pieces are all gone, and the
// process ends as the signal ends it (or with the exit's status).
TEST_P(InterruptionsInTheMiddle, LeaveTheFilesAsTheyWereBefore)
{
    const Interruption& c = GetParam();
    const std::uint64_t size = 400 * MiB;
    const std::string big = SparseSource("big", size);
    const std::string head = Pattern(MiB + 1, 3);
    const std::string output = dir / "a";
    WriteFile(output, head);
    const std::vector<std::string> before = Listing(dir.path());

    const std::string at = std::to_string(100 * MiB);
    std::vector<std::string> arguments = c.signal ? std::vector<std::string>{"--pause-at", at}
                                                  : std::vector<std::string>{"--exit-at", at};
    if (std::string(c.operation) == "join")
        arguments.insert(arguments.end(), {"join", output, output, big});
    else
        arguments.insert(arguments.end(), {"split", big});
    ChildProcess driver(Driver(arguments), StartIn(dir.path()));

    if (c.signal) {
        const std::string paused = driver.ReadLine();
        ASSERT_EQ(paused.rfind("paused ", 0), 0u) << paused;
        const std::uint64_t done = std::stoull(paused.substr(7));
        ASSERT_GT(done, 0u);
        ASSERT_LT(done, size) << "the work is in the middle";
        driver.Signal(c.signal);
    }
    const int status = driver.Wait();
    if (c.signal) {
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), c.signal);
    } else {
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
    }
    EXPECT_EQ(Listing(dir.path()), before) << "no piece left behind";
    EXPECT_EQ(FileSize(output), head.size());
    EXPECT_TRUE(ReadFile(output) == head);
}

INSTANTIATE_TEST_SUITE_P(SignalsAndExits, InterruptionsInTheMiddle,
    testing::Values(Interruption{"join_SIGTERM", "join", SIGTERM}, Interruption{"split_SIGTERM", "split", SIGTERM},
        Interruption{"join_SIGINT", "join", SIGINT}, Interruption{"split_SIGHUP", "split", SIGHUP},
        Interruption{"join_exit", "join", 0},  // the window system's exit on a lost display
        Interruption{"split_exit", "split", 0}),
    [](const testing::TestParamInfo<Interruption>& info) { return std::string(info.param.title); });

// A stop ends the program, and the list goes with it: the whole join is
// taken back, not only the file being copied, and every slot keeps its path,
// so that the same list joined again after a restart gives the right result.
TEST_F(InterruptionTest, AStopTakesBackTheWholeJoinAndEverySlotKeepsItsPath)
{
    const std::string a = dir / "a", b = dir / "b", out = dir / "out";
    WriteFile(a, Pattern(MiB, 1));
    WriteFile(b, Pattern(MiB, 2));
    WriteFile(out, "head");
    std::vector<std::string> slots{a, b};
    const auto error = FailureOf([&] {
        JoinFiles(slots, out, [&](const Progress& p) {
            if (p.file == b)
                RequestStop(SIGTERM);  // a is in the output by now
        });
    });
    ClearStopRequest();
    ASSERT_TRUE(error) << "the stop went unheard";
    EXPECT_EQ(error->fault(), Fault::Stopped);
    EXPECT_EQ(ReadFile(out), "head");
    EXPECT_EQ(slots, (std::vector<std::string>{a, b}));
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"a", "b", "out"})) << "no record left";
}

// Writes that raise a signal by default fail as writes instead: an error,
// the output put back as far as it can be, the slots kept.
TEST_F(InterruptionTest, AWriteThatWouldRaiseASignalFailsLikeAnyWrite)
{
    const std::string a = dir / "a", b = dir / "b", out = dir / "out";
    WriteFile(a, Pattern(MiB, 1));
    WriteFile(b, Pattern(MiB, 2));

    // The output a FIFO whose reader leaves after 100 bytes: SIGPIPE.
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        // Opened without waiting for a writer, so that the driver's open finds
        // a reader; then polls, since reads give nothing until it writes.
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        (void)!::write(ready[1], "r", 1);
        char bytes[100];
        std::size_t got = 0;
        for (int tries = 0; got < sizeof bytes && tries < 10000; ++tries) {
            const ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
            if (n > 0)
                got += static_cast<std::size_t>(n);
            else
                ::usleep(1000);
        }
        ::_exit(0);
    }
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    {
        ChildProcess driver(Driver({"join", fifo, a, b}));
        const auto [status, said] = driver.Finish();
        ::waitpid(reader, nullptr, 0);
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 2);
        EXPECT_NE(said.find("「" + fifo + "」に書き込めません（" + SystemReason(EPIPE) + "）"), std::string::npos) << said;
        EXPECT_NE(said.find("さらに「" + fifo + "」を元に戻せません"), std::string::npos) << "what the reader took is gone";
        EXPECT_NE(said.find("slots: " + a + "|" + b), std::string::npos) << said;
    }

    // Past the file-size limit: SIGXFSZ.
    WriteFile(out, "head");
    ChildProcess driver(Driver({"join", out, a, b}), [] {
        rlimit limit{3 * MiB / 2, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    const auto [status, said] = driver.Finish();
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(said.find(SystemReason(EFBIG)), std::string::npos) << said;
    EXPECT_NE(said.find("slots: |" + b), std::string::npos) << said;
    EXPECT_TRUE(ReadFile(out) == "head" + Pattern(MiB, 1)) << "cut back to before b";
}

// The request to stop as the user and the signals change it, one after the
// other: a signal is never lost to a cancel, nor to forgetting one.
TEST(StopRequest, ASignalOutlivesEveryCancel)
{
    struct Row {
        const char* steps;  // c: the user's cancel, t: SIGTERM, f: ForgetCancel
        bool stop, cancel;
        int signal;
    };
    const Row rows[] = {
        {"", false, false, 0},
        {"c", true, true, 0},
        {"cf", false, false, 0},      // a cancel that came too late is forgotten
        {"t", true, false, SIGTERM},
        {"tc", true, false, SIGTERM},  // a cancel after a signal leaves the signal
        {"ct", true, false, SIGTERM},  // a signal after a cancel wins
        {"tf", true, false, SIGTERM},  // forgetting a cancel forgets no signal
        {"ctf", true, false, SIGTERM},
    };
    for (const Row& row : rows) {
        ClearStopRequest();
        for (const char* step = row.steps; *step; ++step) {
            if (*step == 'c')
                RequestCancel();
            else if (*step == 't')
                RequestStop(SIGTERM);
            else
                ForgetCancel();
        }
        EXPECT_EQ(StopRequested(), row.stop) << row.steps;
        EXPECT_EQ(CancelRequested(), row.cancel) << row.steps;
        EXPECT_EQ(StopSignal(), row.signal) << row.steps;
    }
    ClearStopRequest();
}

// A SIGTERM that lands while the window forgets a cancel that came too late
// is kept, wherever it lands: the handler's request and the window's read
// and change are each one step on one state. A request and its clearing made
// of two reads and two writes lose the signal in a few rounds.
TEST(StopRequest, ASignalLandingWhileACancelIsForgottenIsKept)
{
    for (int round = 0; round < 500; ++round) {
        ClearStopRequest();
        std::atomic<bool> signalled{false};
        std::thread handler([&] {
            RequestStop(SIGTERM);  // as the signal handler does, on whichever thread it lands
            signalled.store(true);
        });
        while (!signalled.load()) {
            RequestCancel();
            ForgetCancel();
        }
        handler.join();
        ASSERT_EQ(StopSignal(), SIGTERM) << "the signal was erased in round " << round;
    }
    ClearStopRequest();
}

}  // namespace
