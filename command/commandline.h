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

// What the command line asks of the work without a window:
// `zorvaku [--force] --join OUTPUT FILE...`, `zorvaku [--no-checksum]
// --split FILE`, `zorvaku --check FILE...`.
struct WorkLine {
    enum class Want {
        Window,   // none of the work: the window's command line, handed to the window as it is
        Help,     // the usage on standard output
        Version,  // the version on standard output
        Join,     // files appended to output
        Split,    // files[0] split into the working directory
        Check,    // the restore check of files, and their content check
        Bad,      // a command line that cannot be read: `problem` says why
    };
    enum class Problem { None, UnknownOption, TwoWorks, NoOutput, NoFiles, OneFile, ForceAlone, NoChecksumAlone };
    Want want = Want::Window;
    bool force = false;
    bool checksum = true;  // --split writes its checksum file; --no-checksum leaves it out
    std::string output;
    std::vector<std::string> files;  // in the order given, bytes as given
    Problem problem = Problem::None;
    std::string option;  // the unknown option, or the second of two works
};

// Reads arguments (the program's name not among them) for the work
// without a window. The work is asked for by --join, --split, --check,
// --force or --no-checksum anywhere before "--" (--no-checksum goes with
// --split alone); then every argument before "--" that
// starts with "-" (a lone "-" is a file) is an option, and every argument
// after it a file, also one named "--join". --help or -h, and --version,
// before "--" answer whatever else is given. Otherwise it is the window's
// command line (Want::Window), left to the window to read.
WorkLine ReadWorkLine(std::span<const std::string> arguments);

// The text of a command line that cannot be read (Want::Bad), for
// standard error.
std::string BadUsageText(const WorkLine& line);

// The usage text for --help, and the line for --version.
std::string UsageText();
std::string VersionText();

}  // namespace zorvaku
