#include "selection/commandline.h"

namespace zorvaku {

namespace {

CommandLine::Want OptionWant(const std::string& argument)
{
    if (argument == "--help" || argument == "-h")
        return CommandLine::Want::Help;
    if (argument == "--version")
        return CommandLine::Want::Version;
    return CommandLine::Want::Unknown;
}

bool IsOption(const std::string& argument)
{
    return argument.size() > 1 && argument[0] == '-';
}

}  // namespace

CommandLine ReadCommandLine(std::span<const std::string> arguments)
{
    CommandLine line;
    bool options = true;
    for (const std::string& argument : arguments) {
        if (options && argument == "--") {
            options = false;
        } else if (options && IsOption(argument)) {
            line.want = OptionWant(argument);
            line.option = argument;
            line.files.clear();
            return line;
        } else {
            line.files.push_back(argument);
        }
    }
    return line;
}

CommandLine::Want WantedBeforeDisplay(std::span<const std::string> arguments)
{
    for (const std::string& argument : arguments) {
        if (argument == "--")
            break;
        if (const CommandLine::Want want = OptionWant(argument); want != CommandLine::Want::Unknown)
            return want;
    }
    return CommandLine::Want::Window;
}

std::string UsageText()
{
    return "Usage: zorvaku [Qt options] [--] [FILE...]\n"
           "Joins files onto the end of one file, or splits a file into pieces of\n"
           "1,000,000 bytes named 0NAME, 1NAME, ... beside it, in one window.\n"
           "Each FILE is put on the join list in the order given, and the window\n"
           "opens in the folder of the first. Qt's own options (-style, -platform,\n"
           "-display, ...) work as in every Qt program.\n"
           "\n"
           "  -h, --help     show this text and exit\n"
           "      --version  show the version and exit\n";
}

std::string VersionText()
{
    return "zorvaku " ZORVAKU_VERSION "\n";
}

}  // namespace zorvaku
