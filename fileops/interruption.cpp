/*
 * Turns SIGTERM, SIGINT and SIGHUP into a stop request that the copy loops poll, and wakes a
 * waiting loop by writing the signal's number to a notify descriptor. A stop is told from a user's
 * cancel by RequestedBy: nonzero after a signal, zero after RequestCancel. The work running last
 * registered through RunningWork has its undo run once at process exit.
 */
#include "fileops/interruption.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <new>
#include <utility>

#include <unistd.h>

namespace zorvaku {

namespace {

// Written by the signal handler, read by the copy loops: lock-free atomics
// are the only shared state a handler may touch.
std::atomic<int> RequestedBy{0};
std::atomic<bool> Requested{false};
std::atomic<int> NotifyFd{-1};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

RunningWork* Running = nullptr;

// errno is saved and restored because the write may change it under the code that the signal
// interrupted.
extern "C" void OnStopSignal(int signal)
{
    const int savedErrno = errno;
    RequestStop(signal);
    if (const int fd = NotifyFd.load(); fd >= 0) {
        const char byte = static_cast<char>(signal);
        [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);  // a full pipe holds enough already
    }
    errno = savedErrno;
}

}  // namespace

// RequestedBy is stored before Requested, so a reader that sees Requested set also sees which
// signal set it.
void RequestStop(int signal) noexcept
{
    RequestedBy.store(signal);
    Requested.store(true);
}

void RequestCancel() noexcept
{
    Requested.store(true);
}

bool CancelRequested() noexcept
{
    return Requested.load() && RequestedBy.load() == 0;
}

bool StopRequested() noexcept
{
    return Requested.load(std::memory_order_relaxed);
}

int StopSignal() noexcept
{
    return RequestedBy.load();
}

void ClearStopRequest() noexcept
{
    Requested.store(false);
    RequestedBy.store(0);
}

// Must be called inside a catch handler: the bare throw rethrows the exception being handled, and
// anything that is not an OperationError becomes one with Action::Read and no file.
OperationError CurrentFailure(Operation operation)
{
    try {
        throw;
    } catch (const OperationError& error) {
        return error;
    } catch (const std::bad_alloc&) {
        return OperationError(operation, Action::Read, {}, Fault::NoMemory);
    } catch (...) {
        return OperationError(operation, Action::Read, {}, Fault::Unexpected);
    }
}

void StopIfRequested(Operation operation, const std::string& file)
{
    if (StopRequested())
        throw OperationError(operation, Action::Read, file, Fault::Stopped);
}

void InstallInterruptionHandling(int notifyFd)
{
    NotifyFd.store(notifyFd);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes interrupted system calls instead of failing them with EINTR; the loops
    // meet the request at their next check.
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    // The static makes the atexit registration happen only once, however often this is called.
    static const bool registered = std::atexit(UndoRunningWork) == 0;
    (void)registered;
}

// Restoring the default action and unblocking lets raise end the process by the signal itself;
// _exit with status 128 plus the signal is reached only when that does not happen, or for signal
// 0.
void EndAsSignalled(int signal) noexcept
{
    if (signal > 0) {
        std::signal(signal, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(signal);
    }
    ::_exit(128 + signal);
}

RunningWork::RunningWork(std::function<void()> undo)
    : undo_(std::move(undo))
{
    Running = this;
}

RunningWork::~RunningWork()
{
    Running = nullptr;
}

void UndoRunningWork() noexcept
{
    if (!Running || !Running->undo_)
        return;
    // undo_ is emptied before the call, so the undo runs at most once, even if exit is reached
    // again from inside it.
    const std::function<void()> undo = std::exchange(Running->undo_, nullptr);
    undo();
}

}  // namespace zorvaku
