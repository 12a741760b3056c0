// A small program that runs one join or split of the core the way the window
// does (same signal handling, same exit hook), for tests that interrupt it
// with real signals, limits and exits from another process.
//
//   zorvaku_coredriver [--pause-at N] [--exit-at N] join OUTPUT SOURCE...
//   zorvaku_coredriver [--pause-at N] [--exit-at N] split SOURCE
//
// --pause-at N: at the first progress report with N bytes or more copied,
// prints "paused <bytes> of <total>" and waits for a signal, so that the test can send
// one in the middle of the work. --exit-at N: calls exit(1) there, as the
// window system does when the display goes away.
// It prints the slots left (for a join) as "slots: a|b|c", and on failure
// the error text; exit status 0 on success, 2 on failure, or the death by
// the signal that stopped it.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fileops/interruption.h"
#include "fileops/join.h"
#include "fileops/split.h"

using namespace zorvaku;

int main(int argc, char** argv)
{
    std::uint64_t pauseAt = UINT64_MAX, exitAt = UINT64_MAX;
    int arg = 1;
    for (; arg + 1 < argc && std::strncmp(argv[arg], "--", 2) == 0; arg += 2) {
        const std::uint64_t value = std::strtoull(argv[arg + 1], nullptr, 10);
        (std::strcmp(argv[arg], "--pause-at") == 0 ? pauseAt : exitAt) = value;
    }
    if (arg >= argc)
        return 64;
    const std::string operation = argv[arg++];
    std::vector<std::string> files(argv + arg, argv + argc);

    InstallInterruptionHandling(-1);
    bool paused = false;
    const ProgressFn progress = [&](const Progress& p) {
        if (p.done >= exitAt)
            std::exit(1);
        if (p.done >= pauseAt && !std::exchange(paused, true)) {
            std::printf("paused %llu of %llu\n", static_cast<unsigned long long>(p.done),
                static_cast<unsigned long long>(p.total));
            std::fflush(stdout);
            // Waits for the test's signal; polled, since one that comes before
            // a pause() would leave it waiting for ever. Gives up after a minute.
            for (int i = 0; i < 60000 && !StopRequested(); ++i)
                ::usleep(1000);
        }
    };

    int status = 0;
    try {
        if (operation == "join" && !files.empty())
            JoinFiles(std::span(files).subspan(1), files[0], progress);
        else if (operation == "split" && files.size() == 1)
            SplitFile(files[0], progress);
        else
            return 64;
    } catch (const OperationError& error) {
        if (error.fault() == Fault::Stopped)
            EndAsSignalled(StopSignal());
        std::printf("%s\n", error.what());
        status = 2;
    }
    if (operation == "join") {
        std::string slots;
        for (std::size_t i = 1; i < files.size(); ++i)
            slots += (i > 1 ? "|" : "") + files[i];
        std::printf("slots: %s\n", slots.c_str());
    }
    return status;
}
