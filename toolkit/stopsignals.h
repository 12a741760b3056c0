#pragma once

#include <array>
#include <functional>

#include <QObject>

class QSocketNotifier;

namespace zorvaku {

// Brings the stop signals (SIGTERM, SIGINT, SIGHUP: a desktop's logout, a
// Ctrl+C, a closed terminal) into the event loop. The signal handler itself
// only requests a stop and writes a byte to a pipe that this object watches
// (see InstallInterruptionHandling). Outside a join or split the program then
// ends as the signal would have ended it. During one, the work stops within
// a copy buffer (see StopIfRequested) and puts its files back, and the
// program ends once it has (see EndForStop); nothing is done here then.
class StopSignals : public QObject {
public:
    // Installs the handlers; working tells whether a join or split runs.
    explicit StopSignals(std::function<bool()> working);
    ~StopSignals() override;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    void Arrived();

    std::array<int, 2> pipe_{-1, -1};
    QSocketNotifier* notifier_;
    std::function<bool()> working_;
};

// Ends the program for the stop that was requested, as its signal would have
// ended it. Files are closed by then: it runs only outside the work.
void EndForStop();

// Receives the signal EndForStop would end the program with, instead of the
// end, while a test watches; the request is then cleared. An empty recorder
// brings the end back.
using StopRecorder = std::function<void(int signal)>;
void SetStopRecorder(StopRecorder recorder);

}  // namespace zorvaku
