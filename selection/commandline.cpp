/*
 * Turns the program's argument list into what it wants to do and which files to take.
 * ReadCommandLine reads the arguments in order: a "--" ends option reading, and after it every
 * argument is a file. The first option before that ends the reading at once, leaving only what
 * that option wants. WantedBeforeDisplay makes its own pass for help or version and skips options
 * it does not know. UsageText and VersionText give the text to print for those two.
 */
#include "selection/commandline.h"

#include "fileops/catalogue.h"

namespace zorvaku {

namespace {

CommandLine::Want OptionWant(const std::string& argument)
{
    // Only -h, --help and --version are known here; any other argument is Unknown.
    if (argument == "--help" || argument == "-h")
        return CommandLine::Want::Help;
    if (argument == "--version")
        return CommandLine::Want::Version;
    return CommandLine::Want::Unknown;
}

bool IsOption(const std::string& argument)
{
    // A lone "-" is not an option, so it is taken as a file name.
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
        // Options that are not known are skipped rather than stopping the scan. For example, "-x
        // --version" gives Version, while anything after "--" is never looked at.
        if (argument == "--")
            break;
        if (const CommandLine::Want want = OptionWant(argument); want != CommandLine::Want::Unknown)
            return want;
    }
    return CommandLine::Want::Window;
}

std::string UsageText()
{
    return Tr("使い方: zorvaku [Qt のオプション] [--] [ファイル...]\n"
              "ファイルを一つのファイルの末尾に結合し、または一つのファイルを\n"
              "1,000,000 バイトずつの分割ファイル 0名前、1名前 … に分割する、\n"
              "ウィンドウ一つのプログラムです。ファイルはそれぞれ指定した順に\n"
              "結合リストに入り、ウィンドウは最初のファイルのフォルダを開きます。\n"
              "Qt のオプション（-style、-platform、-display など）は、ほかの\n"
              "Qt のプログラムと同じです。\n"
              "\n"
              "  -h, --help     この説明を表示して終わります\n"
              "      --version  バージョンを表示して終わります\n");
}

std::string VersionText()
{
    // ZORVAKU_VERSION must expand to a string literal for this concatenation to compile.
    return "zorvaku " ZORVAKU_VERSION "\n";
}

}  // namespace zorvaku
