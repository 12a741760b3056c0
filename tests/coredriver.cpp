// A small program that runs one join or split of the core the way the window
// does (same signal handling, same exit hook), for tests that interrupt it
// with real signals, limits and exits from another process.
//
//   zorvaku_coredriver [options] join OUTPUT SOURCE...
//   zorvaku_coredriver [options] split SOURCE
//
// --pause-at N: at the first progress report with N bytes or more copied
// (and naming FILE, with --pause-file FILE), prints "paused <bytes> of
// <total>" and waits for a signal, so that the test can send one at that
// point of the work: SIGUSR1 goes on with the work, a stop signal stops it.
// --pause-at-finish: pauses so at the report that ends the work, the second
// with every byte copied (with --every-step), once everything but the
// record's removal is on the disk (a split's checksum file too).
// --exit-at N: calls exit(1) there instead, as the window system does when
// the display goes away. --every-step: the core reports after every copy
// buffer (and every step of the split's kernel copy), so that the points
// above can be chosen to the buffer. --die-at-notice: kills itself (SIGKILL) at the
// first notice, which comes when a killed run's work has just been taken
// back and its record is still there.
// It prints each notice as "notice: <text>", the slots left (for a join) as
// "slots: a|b|c", and on failure the error text; exit status 0 on success,
// 2 on failure, or the death by the signal that stopped it.

#include <csignal>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fileops/copy/interruption.h"
#include "fileops/join.h"
#include "fileops/split.h"

using namespace zorvaku;

namespace {

volatile std::sig_atomic_t GoOn = 0;

extern "C" void OnGoOn(int)
{
    GoOn = 1;
}

}  // namespace

int main(int argc, char** argv)
{
    std::uint64_t pauseAt = UINT64_MAX, exitAt = UINT64_MAX;
    std::string pauseFile;
    bool dieAtNotice = false, pauseAtFinish = false;
    int arg = 1;
    for (; arg < argc && std::strncmp(argv[arg], "--", 2) == 0; ++arg) {
        const std::string option = argv[arg];
        if (option == "--every-step")
            ProgressMeter::ReportEveryStep(true);
        else if (option == "--die-at-notice")
            dieAtNotice = true;
        else if (option == "--pause-at-finish")
            pauseAtFinish = true;
        else if (arg + 1 < argc && option == "--pause-at")
            pauseAt = std::strtoull(argv[++arg], nullptr, 10);
        else if (arg + 1 < argc && option == "--exit-at")
            exitAt = std::strtoull(argv[++arg], nullptr, 10);
        else if (arg + 1 < argc && option == "--pause-file")
            pauseFile = argv[++arg];
        else
            return 64;
    }
    if (arg >= argc)
        return 64;
    const std::string operation = argv[arg++];
    std::vector<std::string> files(argv + arg, argv + argc);

    InstallInterruptionHandling(-1);
    std::signal(SIGUSR1, OnGoOn);
    bool paused = false;
    int ends = 0;  // reports with every byte copied
    const ProgressFn progress = [&](const Progress& p) {
        if (p.done >= exitAt)
            std::exit(1);
        const bool atFinish = pauseAtFinish && p.done == p.total && ++ends == 2;
        if ((atFinish || (p.done >= pauseAt && (pauseFile.empty() || p.file == pauseFile))) && !std::exchange(paused, true)) {
            std::printf("paused %llu of %llu\n", static_cast<unsigned long long>(p.done),
                static_cast<unsigned long long>(p.total));
            std::fflush(stdout);
            // Waits for the test's signal; polled, since one that comes before
            // a pause() would leave it waiting for ever. Gives up after a minute.
            for (int i = 0; i < 60000 && !StopRequested() && !GoOn; ++i)
                ::usleep(1000);
        }
    };
    const NoticeFn notice = [&](const Notice& n) {
        if (dieAtNotice)
            ::raise(SIGKILL);
        std::printf("notice: %s\n", NoticeText(n).c_str());
        std::fflush(stdout);
    };

    int status = 0;
    try {
        if (operation == "join" && !files.empty())
            JoinFiles(std::span(files).subspan(1), files[0], progress, notice);
        else if (operation == "split" && files.size() == 1)
            SplitFile(files[0], progress, notice);
        else
            return 64;
    } catch (const OperationError& error) {
        if (error.fault() == Fault::Stopped)
            EndAsSignalled(StopSignal());
        std::printf("%s\n", ErrorText(error).c_str());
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
