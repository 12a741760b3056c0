// The program's entry: `zorvaku [Qt options] [--] [FILE...]`. The usage and
// the version are written without a display; otherwise Qt takes its own
// options, each FILE is listed as if picked, and the message loop runs
// until the window closes.

#include <cstdio>
#include <string>
#include <vector>

#include "app/program.h"
#include "command/commandline.h"
#include "fileops/system/systemcalls.h"
#include "fileops/words/catalogue.h"

int main(int argc, char** argv)
{
    if (!zorvaku::GuardStandardDescriptors())
        return 1;
    zorvaku::ChooseLanguage();
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    switch (zorvaku::WantedBeforeDisplay(arguments)) {
    case zorvaku::CommandLine::Want::Help: std::fputs(zorvaku::UsageText().c_str(), stdout); return 0;
    case zorvaku::CommandLine::Want::Version: std::fputs(zorvaku::VersionText().c_str(), stdout); return 0;
    default: break;
    }
    zorvaku::Program program(argc, argv);
    return program.Run();
}
