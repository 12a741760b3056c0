#include "fileops/copy/progress.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace zorvaku {

namespace {

std::atomic<bool> EveryStepWanted{false};

// The least count of bytes done, past done, at which done of total reaches
// the next whole tenth; none (the largest count) when there is nothing to do.
std::uint64_t NextTenth(std::uint64_t done, std::uint64_t total)
{
    if (total == 0)
        return UINT64_MAX;
    __extension__ using Wide = unsigned __int128;  // done * 10 passes 64 bits near the top
    const Wide tenth = static_cast<Wide>(done) * 10 / total + 1;
    return static_cast<std::uint64_t>((tenth * total + 9) / 10);
}

}  // namespace

void ProgressMeter::ReportEveryStep(bool every)
{
    EveryStepWanted.store(every);
}

bool ProgressMeter::EveryStep()
{
    return EveryStepWanted.load(std::memory_order_relaxed);
}

ProgressMeter::ProgressMeter(const ProgressFn& receiver, std::uint64_t total)
    : receiver_(receiver)
    , total_(total)
{
}

void ProgressMeter::StartFile(const std::string& file)
{
    file_ = file;
    Report();
}

void ProgressMeter::Finish()
{
    total_ = done_;
    Report();
}

void ProgressMeter::ReportIfDue()
{
    if (EveryStep() || done_ >= nextTenth_ || std::chrono::steady_clock::now() - lastReport_ >= ReportInterval)
        Report();
}

void ProgressMeter::Report()
{
    if (!receiver_)
        return;
    // A file that grew since it was measured must not show more than 100 %.
    total_ = std::max(total_, done_);
    // Reports are ReportInterval apart from start to start: the time the
    // receiver takes counts, so that a slow receiver hears of every buffer.
    lastReport_ = std::chrono::steady_clock::now();
    nextTenth_ = NextTenth(done_, total_);
    receiver_(Progress{done_, total_, file_});
}

}  // namespace zorvaku
