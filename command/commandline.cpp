/*
 * Turns the program's arguments into a request. ReadWorkLine chooses between the windowless join,
 * split or check, help, version, a usage error, or passing the whole line on to the window.
 * ReadCommandLine reads the line the window is given. Both treat the first "--" as the end of
 * options, and WantedBeforeDisplay is asked first so that --help or --version before "--" wins
 * over everything else. BadUsageText and UsageText give the texts printed for errors and help.
 */
#include "command/commandline.h"

#include "fileops/words/catalogue.h"

namespace zorvaku {

namespace {

// Only these exact spellings are known; any other argument comes back as Unknown, and each caller
// decides what that means.
CommandLine::Want OptionWant(const std::string& argument)
{
    if (argument == "--help" || argument == "-h")
        return CommandLine::Want::Help;
    if (argument == "--version")
        return CommandLine::Want::Version;
    return CommandLine::Want::Unknown;
}

// A lone "-" has size 1, so it is a file name rather than an option, and so is the empty string.
bool IsOption(const std::string& argument)
{
    return argument.size() > 1 && argument[0] == '-';
}

}  // namespace

CommandLine ReadCommandLine(std::span<const std::string> arguments)
{
    CommandLine line;
    // Cleared by the first "--"; a second "--" after it is an ordinary file name.
    bool options = true;
    for (const std::string& argument : arguments) {
        if (options && argument == "--") {
            options = false;
        } else if (options && IsOption(argument)) {
            // The first option ends the reading and drops the files gathered so far: for `a -x b`
            // the result is Unknown with option "-x" and no files.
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

// Unlike ReadCommandLine, it skips options it does not know instead of stopping at them, so
// `-style x --help` still asks for the help.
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

WorkLine ReadWorkLine(std::span<const std::string> arguments)
{
    WorkLine line;
    std::vector<std::string> operands;
    bool options = true, work = false;
    for (const std::string& argument : arguments) {
        // This first pass only asks whether a work option appears before "--"; without one, the
        // line is left to the window untouched, unknown options and all.
        if (argument == "--")
            break;
        if (argument == "--join" || argument == "--split" || argument == "--check" || argument == "--force"
            || argument == "--no-checksum")
            work = true;
    }
    // Settled before the work is read, so `--join out --help` prints the usage instead of joining.
    const CommandLine::Want before = WantedBeforeDisplay(arguments);
    if (before == CommandLine::Want::Help || before == CommandLine::Want::Version) {
        line.want = before == CommandLine::Want::Help ? WorkLine::Want::Help : WorkLine::Want::Version;
        return line;
    }
    if (!work)
        return line;
    // Returns a copy of line marked Bad, with its files dropped so that nothing acts on them.
    const auto bad = [&line](WorkLine::Problem problem, std::string option = {}) {
        line.want = WorkLine::Want::Bad;
        line.problem = problem;
        line.option = std::move(option);
        line.files.clear();
        return line;
    };
    WorkLine::Want want = WorkLine::Want::Window;
    for (const std::string& argument : arguments) {
        if (options && argument == "--") {
            options = false;
        } else if (options && argument == "--force") {
            line.force = true;
        } else if (options && argument == "--no-checksum") {
            line.checksum = false;
        } else if (options && (argument == "--join" || argument == "--split" || argument == "--check")) {
            // A second work option fails and is named: `--split a --check` gives TwoWorks with
            // option "--check".
            if (want != WorkLine::Want::Window)
                return bad(WorkLine::Problem::TwoWorks, argument);
            want = argument == "--join" ? WorkLine::Want::Join
                : argument == "--split" ? WorkLine::Want::Split
                                        : WorkLine::Want::Check;
        } else if (options && IsOption(argument)) {
            return bad(WorkLine::Problem::UnknownOption, argument);
        } else {
            operands.push_back(argument);
        }
    }
    // Checked before the switch, so --no-checksum with --join, with --check or with no work at all
    // reports NoChecksumAlone.
    if (!line.checksum && want != WorkLine::Want::Split)
        return bad(WorkLine::Problem::NoChecksumAlone);
    switch (want) {
    // Reached only by --force with no work option, because --no-checksum alone was already caught
    // above.
    case WorkLine::Want::Window: return bad(WorkLine::Problem::ForceAlone);
    case WorkLine::Want::Join:
        // The first operand is the output, and at least one file must follow: `--join out a b`
        // gives output "out" and files a and b, while `--join out` alone gives NoFiles.
        if (operands.empty())
            return bad(WorkLine::Problem::NoOutput);
        if (operands.size() < 2)
            return bad(WorkLine::Problem::NoFiles);
        line.output = operands.front();
        operands.erase(operands.begin());
        break;
    case WorkLine::Want::Split:
        if (operands.size() != 1)
            return bad(WorkLine::Problem::OneFile);
        break;
    default:
        if (operands.empty())
            return bad(WorkLine::Problem::NoFiles);
        break;
    }
    line.want = want;
    line.files = std::move(operands);
    return line;
}

// Returns an empty string for Problem::None, that is, for any line that is not Bad.
std::string BadUsageText(const WorkLine& line)
{
    switch (line.problem) {
    case WorkLine::Problem::UnknownOption:
        return Fill(Tr("zorvaku: 「%1」というオプションはありません（zorvaku --help で一覧を表示します）"), {line.option});
    case WorkLine::Problem::TwoWorks:
        return Fill(Tr("zorvaku: --join、--split、--check は一度に一つしか指定できません（「%1」が二つ目です）"), {line.option});
    case WorkLine::Problem::NoOutput:
        return Tr("zorvaku: --join には、結合後のファイルと結合するファイルを指定してください（zorvaku --help で使い方を表示します）");
    case WorkLine::Problem::NoFiles:
        return Tr("zorvaku: 結合するファイル、または確かめるファイルを指定してください（zorvaku --help で使い方を表示します）");
    case WorkLine::Problem::OneFile:
        return Tr("zorvaku: --split には、分割するファイルを一つだけ指定してください（zorvaku --help で使い方を表示します）");
    case WorkLine::Problem::ForceAlone:
        return Tr("zorvaku: --force は --join と一緒に指定してください（zorvaku --help で使い方を表示します）");
    case WorkLine::Problem::NoChecksumAlone:
        return Tr("zorvaku: --no-checksum は --split と一緒に指定してください（zorvaku --help で使い方を表示します）");
    case WorkLine::Problem::None: break;
    }
    return {};
}

std::string UsageText()
{
    return Tr("使い方: zorvaku [Qt のオプション] [--] [ファイル...]\n"
              "  または zorvaku [--force] --join 結合後のファイル [--] ファイル...\n"
              "  または zorvaku --split [--no-checksum] [--] ファイル\n"
              "  または zorvaku --check [--] ファイル...\n"
              "ファイルを一つのファイルの末尾に結合し、または一つのファイルを\n"
              "1,000,000 バイトずつの分割ファイル 0名前、1名前 … に分割する\n"
              "プログラムです。オプションがなければウィンドウを開きます。ファイルは\n"
              "それぞれ指定した順に結合リストに入り、ウィンドウは最初のファイルの\n"
              "フォルダを開きます。Qt のオプション（-style、-platform、-display など）は、\n"
              "ほかの Qt のプログラムと同じです。\n"
              "\n"
              "  --join     ファイルを結合後のファイルの末尾に結合します（なければ作ります）。\n"
              "             一つの分割の分割ファイルは番号順に並べ、欠けた分割ファイルなどが\n"
              "             あれば何も結合しません。そばか、ファイルの中にチェックサムファイル\n"
              "             （名前.sha256、名前.sha512、SHA256SUMS、SHA512SUMS、名前.md5、\n"
              "             MD5SUMS）があれば、分割ファイルを一つずつ、結合した内容も\n"
              "             照らし合わせ、違えば何も残さず、送り直す分割ファイルを示します。\n"
              "             強制終了された結合は、同じコマンドをもう一度実行すれば正しく\n"
              "             仕上がります\n"
              "  --split    ファイルを作業ディレクトリに分割ファイル 0名前、1名前 … として\n"
              "             分割し、それぞれと元のファイルの sha256 を 名前.sha256 に書きます\n"
              "  --check    分割ファイルがそろっているか確かめ、チェックサムファイルが\n"
              "             あれば内容も照らし合わせて、違う分割ファイルをすべて示します\n"
              "  --force    --join で、そろっていない分割ファイルもそのまま結合します\n"
              "  --no-checksum  --split で、チェックサムファイル 名前.sha256 を書きません\n"
              "  --         これより後はすべてファイルです（「--join」という名前のファイルも）\n"
              "  -h, --help     この説明を表示して終わります\n"
              "      --version  バージョンを表示して終わります\n"
              "\n"
              "端末では、進み具合を標準エラーの一行に表示します。終了ステータス:\n"
              "0 完了、1 失敗（理由を一つのメッセージで示します）、2 使い方の誤り、\n"
              "128＋シグナル番号 Ctrl+C などで中断し、書いた分を元に戻したとき。\n");
}

std::string VersionText()
{
    // ZORVAKU_VERSION is joined to the literals around it, so the build must define it as a string
    // literal.
    return "zorvaku " ZORVAKU_VERSION "\n";
}

}  // namespace zorvaku
