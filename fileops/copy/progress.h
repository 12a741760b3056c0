#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace zorvaku {

// How far a join or split has got: bytes copied of all it will copy, and the
// file being read.
struct Progress {
    std::uint64_t done;
    std::uint64_t total;
    const std::string& file;
};

// Receives progress; may be empty. It must not change the join list.
using ProgressFn = std::function<void(const Progress&)>;

// Counts the bytes a join or split copies and hands the count on: when a file
// starts, when the work ends (done == total then), whenever the count
// reaches another whole tenth of the total (so that a screen reader hears
// the progress at least every 10 %, however fast the copy; a stretch
// copied at once may pass more than one), and otherwise at most
// every ReportInterval, so that a receiver that repaints the window costs the
// copy nothing measurable; or, once ReportEveryStep(true), after every
// stretch of bytes the work copies at a time (see StopIfRequested), so that
// a program that stops the work at a chosen point hears of each one.
class ProgressMeter {
public:
    static constexpr std::chrono::milliseconds ReportInterval{40};

    // Whether every meter of the process from now on reports after every
    // stretch copied instead of at most every ReportInterval.
    static void ReportEveryStep(bool every);
    static bool EveryStep();

    ProgressMeter(const ProgressFn& receiver, std::uint64_t total);

    // Reports the start of file; later reports name it until the next StartFile.
    void StartFile(const std::string& file);
    // Counts bytes just copied (a copy buffer's worth at most, so that a
    // look at the clock each time costs nothing); reports when
    // ReportInterval has passed.
    void Add(std::size_t bytes)
    {
        done_ += bytes;
        if (receiver_)
            ReportIfDue();
    }
    // Reports the end: everything copied is all there was.
    void Finish();

private:
    void ReportIfDue();
    void Report();

    const ProgressFn& receiver_;
    std::uint64_t total_;
    std::uint64_t done_ = 0;
    std::string file_;  // a copy: the join empties the slot it came from
    std::chrono::steady_clock::time_point lastReport_;
    std::uint64_t nextTenth_ = 0;  // the count at which the next tenth is reached
};

}  // namespace zorvaku
