#pragma once

#include <functional>
#include <new>
#include <optional>
#include <string>

#include "fileops/words/operationerror.h"

namespace zorvaku {

// Interruptions of a join or split: a stop request (SIGTERM, SIGINT, SIGHUP,
// as a desktop's logout sends them) ends the work the next time it looks
// (see StopIfRequested), and the end of the process in the middle of the
// work (the window system calls exit() when the display goes away) takes
// back what the work wrote. Either way the files are left as after any
// other failure of the same step.

// A request to stop is one atomic state, so that no read of it and change to
// it can fall between a signal's request and another's read: none, the
// user's cancel, or the signal that asked. A signal wins over a cancel, and
// a cancel never overwrites nor clears a signal.

// Asks the running join or split to stop the next time it looks, for signal.
// Safe to call from a signal handler.
void RequestStop(int signal) noexcept;
// Asks the running join or split to stop at its next copy buffer as a stop signal
// does, for the user, who goes on with the program: no signal is recorded
// (StopSignal stays 0, unless a signal asks for a stop too, which wins).
void RequestCancel() noexcept;
// A stop has been requested and not cleared.
bool StopRequested() noexcept;
// A stop has been requested, by the user alone (see RequestCancel).
bool CancelRequested() noexcept;
// The signal that asked for the stop; 0 when none did.
int StopSignal() noexcept;
// Forgets a cancel, in one step with reading it: a cancel that came after
// the work had ended, which stopped nothing, is not kept for the next work;
// a signal's request stays, whenever it came. Returns whether a cancel was
// forgotten.
bool ForgetCancel() noexcept;
// Forgets the request, whoever made it: once a stop has been carried out.
void ClearStopRequest() noexcept;

// Throws the OperationError of Fault::Stopped for operation on file when a
// stop has been requested. The loops that may run long look once per
// stretch of bytes they handle at a time: the join once per copy buffer
// (CopyBufferSize, half a MiB), the split once per copy buffer or per MiB
// the kernel copies, the comparison of a rerun's recovery once per MiB it
// compares, so that a stop is seen within that many bytes, however large
// the files.
void StopIfRequested(Operation operation, const std::string& file);

// Sets up the process for joins and splits that never end half-done:
// SIGPIPE and SIGXFSZ are ignored, so that a write to a pipe without reader
// or past the file-size limit fails with EPIPE or EFBIG and takes the normal
// way of a failed write; SIGTERM, SIGINT and SIGHUP request a stop and write
// one byte to notifyFd (when it is not -1), so that an event loop can learn
// of them outside the handler; and the exit of the process takes back the
// work still running (see RunningWork).
void InstallInterruptionHandling(int notifyFd);

// Ends the process as signal would have ended it had nothing caught it.
[[noreturn]] void EndAsSignalled(int signal) noexcept;

// The way back of the step a join or split is running, reachable from the
// process's exit while the step's frames are still on the stack. Made by
// WithUndo; at most one lives at a time.
class RunningWork {
public:
    explicit RunningWork(std::function<void()> undo);
    ~RunningWork();
    RunningWork(const RunningWork&) = delete;
    RunningWork& operator=(const RunningWork&) = delete;

    // The step failed and its own handler takes it back: exit must not.
    void Disarm() noexcept { undo_ = nullptr; }

private:
    friend void UndoRunningWork() noexcept;
    std::function<void()> undo_;
};

// Takes back the running step's work, once; registered with atexit.
void UndoRunningWork() noexcept;

// The OperationError of operation for the exception being handled: itself
// when it is one; otherwise Fault::NoMemory for std::bad_alloc (the memory
// ran out, in the caller's thread or one of the work's), Fault::Unexpected
// for anything else. Call it in a catch block. Throws std::bad_alloc when
// not even the error can be made.
OperationError CurrentFailure(Operation operation);

// Runs work; whatever it throws goes on as an OperationError of operation
// (see CurrentFailure), so that the memory running out before a join or
// split has written anything is told as its failure too.
template <typename Work>
void ReportingFailures(Operation operation, Work&& work)
{
    try {
        work();
    } catch (const OperationError&) {
        throw;
    } catch (...) {
        throw CurrentFailure(operation);
    }
}

// Runs work. If it throws, whatever it throws, undo(&error) takes back what
// work wrote and adds to the error what it could not put back; the error,
// an OperationError (see CurrentFailure), then goes on. If the process exits
// while work runs, undo(nullptr) does the same on the way out, and so it
// does when the memory is too short even for the error, which goes on as it
// came.
template <typename Work, typename Undo>
void WithUndo(Operation operation, Work&& work, Undo&& undo)
{
    RunningWork running([&undo] { undo(nullptr); });
    try {
        work();
    } catch (OperationError& error) {
        running.Disarm();
        undo(&error);
        throw;
    } catch (...) {
        running.Disarm();
        std::optional<OperationError> error;
        try {
            error.emplace(CurrentFailure(operation));
        } catch (const std::bad_alloc&) {
            undo(nullptr);
            throw;
        }
        undo(&*error);
        throw *error;
    }
}

}  // namespace zorvaku
