#include "fileops/copy/interruption.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <new>
#include <utility>

#include <unistd.h>

namespace zorvaku {

namespace {

// Written by the signal handler, read by the copy loops: a lock-free atomic
// is the only shared state a handler may touch. One word holds the whole
// request, so that every change to it is one atomic step: NoStop, Cancelled
// (the user's), or the number of the signal that asked.
constexpr int NoStop = 0;
constexpr int Cancelled = -1;
std::atomic<int> Request{NoStop};
std::atomic<int> NotifyFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

RunningWork* Running = nullptr;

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

void RequestStop(int signal) noexcept
{
    Request.store(signal > 0 ? signal : Cancelled);
}

void RequestCancel() noexcept
{
    int none = NoStop;
    Request.compare_exchange_strong(none, Cancelled);  // a signal's request stays as it is
}

bool CancelRequested() noexcept
{
    return Request.load() == Cancelled;
}

bool StopRequested() noexcept
{
    return Request.load(std::memory_order_relaxed) != NoStop;
}

int StopSignal() noexcept
{
    return std::max(Request.load(), 0);
}

bool ForgetCancel() noexcept
{
    int cancelled = Cancelled;
    return Request.compare_exchange_strong(cancelled, NoStop);  // a signal that came meanwhile stays
}

void ClearStopRequest() noexcept
{
    Request.store(NoStop);
}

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
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    static const bool registered = std::atexit(UndoRunningWork) == 0;
    (void)registered;
}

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
    const std::function<void()> undo = std::exchange(Running->undo_, nullptr);
    undo();
}

}  // namespace zorvaku
