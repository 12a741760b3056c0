#include "command/withoutwindow.h"

#include <cstdio>
#include <optional>
#include <vector>

#include <sys/ioctl.h>
#include <unistd.h>

#include "fileops/checks/pieces.h"
#include "fileops/copy/interruption.h"
#include "fileops/outcome.h"
#include "fileops/system/paths.h"
#include "fileops/system/systemcalls.h"
#include "fileops/words/catalogue.h"
#include "fileops/words/displayname.h"
#include "fileops/words/notice.h"

namespace zorvaku {

namespace {

// The progress of the work on standard error, when that is a terminal: one
// line, drawn again over itself at every report and cleared at the end.
// Elsewhere it says nothing.
// One message on standard error, after the program's name.
void Say(const std::string& text)
{
    std::fprintf(stderr, "zorvaku: %s\n", text.c_str());
}

class ProgressLine {
public:
    ProgressLine()
        : shown_(::isatty(STDERR_FILENO) == 1)
        , start_(std::chrono::steady_clock::now())
    {
    }
    ~ProgressLine() { Clear(); }

    // What hears the work's progress: notes it, and draws it on a terminal.
    ProgressFn Receiver()
    {
        return [this](const Progress& progress) {
            done_ = progress.done;
            total_ = progress.total;
            if (shown_)
                Draw(progress);
        };
    }
    // What hears the work's notices: each one message, on a clean line.
    NoticeFn Notices()
    {
        return [this](const Notice& said) {
            Clear();
            Say(NoticeText(said));
        };
    }
    // Bytes done and in all, as last reported.
    std::uint64_t Done() const { return done_; }
    std::uint64_t Total() const { return total_; }
    // Takes the line off the terminal, so that what follows starts clean.
    void Clear()
    {
        if (drawn_)
            std::fputs("\r\033[K", stderr);
        drawn_ = false;
    }

private:
    void Draw(const Progress& progress)
    {
        std::string text = ProgressLineText(progress.done, progress.total,
            std::chrono::steady_clock::now() - start_, progress.file);
        // Kept within the terminal's width, so that it redraws one line: its
        // bytes are at least its columns, cut where a character starts.
        struct winsize size {};
        if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 && text.size() >= size.ws_col) {
            std::size_t cut = size.ws_col - 1;
            while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
                --cut;
            text.resize(cut);
        }
        std::fprintf(stderr, "\r%s\033[K", text.c_str());
        std::fflush(stderr);
        drawn_ = true;
    }

    bool shown_;
    bool drawn_ = false;
    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
    std::chrono::steady_clock::time_point start_;
};

// The outcome on standard output.
void Tell(const std::string& text)
{
    std::printf("%s\n", text.c_str());
}

// The files of a join onto output, in the order they are joined: in piece
// order when they are the pieces of one split. A file named as the output
// is left out, since the join passes it over (see JoinsOnto), but for the
// first piece of a run the output is: the pieces after it are appended to it.
std::vector<std::string> JoinOrder(const std::string& output, const std::vector<std::string>& files)
{
    std::vector<std::string> rest;
    for (const std::string& file : files) {
        if (file != output)
            rest.push_back(file);
    }
    PutInPieceOrder(rest);
    if (rest.size() == files.size())
        return rest;
    std::vector<std::string> onto{output};
    onto.insert(onto.end(), rest.begin(), rest.end());
    PutInPieceOrder(onto);
    const std::string_view name = DirectoryAndName(output).second;
    const RestoreCheck::Kind kind = CheckRestore(onto, output).kind;
    if (onto.front() == output && name.size() > 1 && name[0] == '0' && kind != RestoreCheck::Kind::NotPieces
        && kind != RestoreCheck::Kind::Original && kind != RestoreCheck::Kind::Stranger)
        return onto;
    return rest;
}

// Prints the outcome of work that went well, one line each, on standard
// output.
int TellOutcome(const Outcome& outcome)
{
    for (const Notice& told : outcome)
        Tell(NoticeText(told));
    return 0;
}

int Join(const WorkLine& line)
{
    // An output that is a directory is refused by the join's open, before
    // any record or byte is written.
    std::vector<std::string> slots = JoinOrder(line.output, line.files);
    ProgressLine progress;
    const Outcome outcome = JoinAndTell(slots, line.output, line.force ? Broken::JoinAsListed : Broken::Refuse,
        progress.Receiver(), progress.Notices());
    progress.Clear();
    return TellOutcome(outcome);
}

int Split(const WorkLine& line)
{
    ProgressLine progress;
    const Outcome outcome =
        SplitAndTell(line.files.front(), SplitOptions{line.checksum}, progress.Receiver(), progress.Notices());
    progress.Clear();
    return TellOutcome(outcome);
}

int Check(const WorkLine& line)
{
    ProgressLine progress;
    const Outcome outcome = CheckAndTell(line.files, progress.Receiver(), progress.Notices());
    progress.Clear();
    return TellOutcome(outcome);
}

// Formats a number of seconds as the time left: "1:05", "2:03:09".
std::string Clock(std::uint64_t seconds)
{
    char text[32];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 3600),
            static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
            static_cast<unsigned long long>(seconds % 60));
    return text;
}

}  // namespace

std::string ProgressLineText(std::uint64_t done, std::uint64_t total, std::chrono::steady_clock::duration elapsed,
    const std::string& file)
{
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    const std::uint64_t percent = total == 0 ? 100 : done * 100 / total;
    const std::string left = rate > 0 ? Clock(static_cast<std::uint64_t>(static_cast<double>(total - done) / rate)) : "--:--";
    char megabytes[32];
    std::snprintf(megabytes, sizeof megabytes, "%.1f", rate / 1e6);
    return Fill(Tr("%1%%  %2 / %3 バイト  毎秒 %4 MB  残り %5  「%6」"),
        {std::to_string(percent), Grouped(done), Grouped(total), megabytes, left, DisplayName(file)});
}

int RunWithoutWindow(const WorkLine& line)
{
    InstallInterruptionHandling(-1);
    const Operation operation = line.want == WorkLine::Want::Join ? Operation::Join
        : line.want == WorkLine::Want::Split                      ? Operation::Split
                                                                  : Operation::Check;
    int status = 1;
    try {
        ReportingFailures(operation, [&] {
            switch (line.want) {
            case WorkLine::Want::Join: status = Join(line); break;
            case WorkLine::Want::Split: status = Split(line); break;
            case WorkLine::Want::Check: status = Check(line); break;
            default: status = 2; break;
            }
        });
    } catch (const OperationError& error) {
        std::fflush(stdout);
        if (error.fault() == Fault::Stopped && StopSignal() != 0) {
            // The window's words speak of its list; here the output is named.
            if (!error.notPutBack().empty())
                Say(ErrorText(error));
            else if (operation == Operation::Join)
                Say(Fill(Tr("結合を中止しました。「%1」は結合前の長さに戻しました"), {DisplayName(line.output)}));
            else if (operation == Operation::Split)
                Say(CancelText(error));
            else
                Say(Tr("確認を中止しました"));
            std::fflush(stderr);
            EndAsSignalled(StopSignal());
        }
        Say(ErrorText(error));
        status = 1;
    }
    std::fflush(stdout);
    return status;
}

}  // namespace zorvaku
