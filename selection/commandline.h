#pragma once

#include <span>
#include <string>
#include <vector>

namespace zorvaku {

// What the command line asks for, once the window system's own options are
// taken out of it: `zorvaku [--help | --version] [--] [FILE...]`.
struct CommandLine {
    enum class Want {
        Window,   // the window, with files listed as if picked
        Help,     // the usage on standard output
        Version,  // the version on standard output
        Unknown,  // an option this program does not know: `option`
    };
    Want want = Want::Window;
    std::vector<std::string> files;  // in the order given, bytes as given
    std::string option;              // the unknown option
};

// Reads arguments (the program's name not among them). "--" ends the
// options: every argument after it is a file, also one that starts with
// "-". A lone "-" is a file of that name. The first of --help, -h,
// --version or an unknown option decides.
CommandLine ReadCommandLine(std::span<const std::string> arguments);

// Whether arguments, before anything takes the window system's options
// out of them, ask for the usage or the version: those need no display.
CommandLine::Want WantedBeforeDisplay(std::span<const std::string> arguments);

// The usage text for --help, and the line for --version.
std::string UsageText();
std::string VersionText();

}  // namespace zorvaku
