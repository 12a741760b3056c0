#include "fileops/progress.h"

#include <algorithm>
#include <atomic>

namespace zorvaku {

namespace {

std::atomic<bool> EveryStepWanted{false};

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
    if (EveryStep() || std::chrono::steady_clock::now() - lastReport_ >= ReportInterval)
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
    receiver_(Progress{done_, total_, file_});
}

}  // namespace zorvaku
