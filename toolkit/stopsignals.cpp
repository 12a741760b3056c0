#include "toolkit/stopsignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "fileops/copy/interruption.h"

namespace zorvaku {

namespace {
// The test's recorder, when one watches; otherwise the program ends.
StopRecorder Recorder;
}  // namespace

StopSignals::StopSignals(std::function<bool()> working)
    : working_(std::move(working))
{
    if (::pipe2(pipe_.data(), O_CLOEXEC | O_NONBLOCK) != 0)
        pipe_ = {-1, -1};  // the handlers still stop the work; outside it the next operation's end ends the program
    InstallInterruptionHandling(pipe_[1]);
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    notifier_->setEnabled(pipe_[0] >= 0);
    connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::Arrived);
}

StopSignals::~StopSignals()
{
    InstallInterruptionHandling(-1);
    for (const int fd : pipe_) {
        if (fd >= 0)
            ::close(fd);
    }
}

void StopSignals::Arrived()
{
    char bytes[64];
    while (::read(pipe_[0], bytes, sizeof bytes) > 0) {
    }
    if (!working_() && StopRequested())
        EndForStop();
}

void EndForStop()
{
    if (Recorder) {
        Recorder(StopSignal());
        ClearStopRequest();
        return;
    }
    EndAsSignalled(StopSignal());
}

void SetStopRecorder(StopRecorder recorder)
{
    Recorder = std::move(recorder);
}

}  // namespace zorvaku
