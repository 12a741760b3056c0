// The program's entry: `zorvaku --join|--split|--check ...` does the work
// without a window, and with no window system loaded (this program links
// only the core); `--help` and `--version` are answered here too. Any other
// command line is the window's: the window's program, installed beside this
// one (zorvaku-window in the build, ZORVAKU_WINDOW_FROM_HERE when
// installed), takes this process over with the same arguments.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "command/commandline.h"
#include "command/withoutwindow.h"
#include "fileops/system/paths.h"
#include "fileops/system/systemcalls.h"
#include "fileops/words/catalogue.h"
#include "fileops/words/operationerror.h"

namespace {

// Replaces this process with the window's program, argv as it is (its
// first word too, by which the window system names the window's class).
// Returns only when no window program could be started: the status then.
int RunWindow(char** argv)
{
    const std::string here = zorvaku::ProgramDirectory();
    std::string tried;
    int err = ENOENT;
    for (const std::string& path : {here + "zorvaku-window", here + ZORVAKU_WINDOW_FROM_HERE}) {
        if (here.empty() || ::access(path.c_str(), X_OK) != 0)
            continue;
        ::execv(path.c_str(), argv);
        err = errno;
        tried = path;
    }
    if (tried.empty())
        tried = here + ZORVAKU_WINDOW_FROM_HERE;
    std::fprintf(stderr, "%s\n",
        zorvaku::Fill(zorvaku::Tr("zorvaku: ウィンドウのプログラム「%1」を起動できません（%2）"),
            {tried, zorvaku::SystemReason(err)}).c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!zorvaku::GuardStandardDescriptors())
        return 1;
    zorvaku::ChooseLanguage();
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const zorvaku::WorkLine line = zorvaku::ReadWorkLine(arguments);
    switch (line.want) {
    case zorvaku::WorkLine::Want::Window: return RunWindow(argv);
    case zorvaku::WorkLine::Want::Help: std::fputs(zorvaku::UsageText().c_str(), stdout); return 0;
    case zorvaku::WorkLine::Want::Version: std::fputs(zorvaku::VersionText().c_str(), stdout); return 0;
    case zorvaku::WorkLine::Want::Bad: std::fprintf(stderr, "%s\n", zorvaku::BadUsageText(line).c_str()); return 2;
    default: return zorvaku::RunWithoutWindow(line);
    }
}
