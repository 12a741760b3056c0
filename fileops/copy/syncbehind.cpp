#include "fileops/copy/syncbehind.h"

#include <fcntl.h>

#include "fileops/system/systemcalls.h"

namespace zorvaku {

namespace {

// Files waiting that wake the syncing threads.
constexpr std::size_t WakeAt = 4;
// Files waiting, every thread at a sync, that start one thread more.
constexpr std::size_t MoreThreadsAt = 2 * WakeAt;

}  // namespace

SyncBehind::SyncBehind(Operation operation, std::size_t waiting)
    : operation_(operation)
    , most_(waiting)
{
}

void SyncBehind::Abandon() noexcept
{
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
        for (const Waiting& file : waiting_)
            CloseDescriptor(file.fd);
        waiting_.clear();
    }
    changed_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
    threads_.clear();
}

bool SyncBehind::AddThread()
{
    // Room for every thread first, so that no started thread is ever lost
    // to an allocation that fails (a thread destroyed while it runs ends the
    // process): only the first call can throw here, before any runs.
    threads_.reserve(SyncThreads);
    std::thread thread;
    if (StartThread(thread, [this] { SyncInTurn(); }) != 0)
        return false;
    threads_.push_back(std::move(thread));
    return true;
}

void SyncBehind::Hand(int fd, const std::string& name)
{
    Descriptor owned(fd);
    // Its bytes go out now; the sync then mostly waits for what is under way.
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    std::unique_lock lock(mutex_);
    // Started under the lock: the split's two copying threads hand files over.
    if (threads_.empty() && !ending_ && !AddThread())
        throw OperationError(operation_, Action::Sync, name, EAGAIN);
    changed_.wait(lock, [this] { return failure_ || waiting_.size() < most_; });
    ThrowFailure();
    waiting_.push_back({owned.Release(), name});
    // Files that wait while every thread is syncing: the syncs are slow (a
    // disk), and one thread more lets them commit together. Where a sync
    // costs nothing (a RAM disk), files never wait so, and one thread,
    // woken seldom, is cheapest. A thread that cannot be started only
    // leaves the syncs slower.
    if (waiting_.size() >= MoreThreadsAt && syncing_ == threads_.size() && threads_.size() < SyncThreads && !ending_)
        AddThread();
    // The threads are woken once a few files wait, not at each: where a
    // sync costs nothing (a RAM disk), waking them is what costs, and on a
    // disk the files' writing out has begun above already.
    if (waiting_.size() >= WakeAt)
        changed_.notify_all();
}

void SyncBehind::Finish()
{
    std::unique_lock lock(mutex_);
    changed_.notify_all();  // the threads sync what waits, however little
    changed_.wait(lock, [this] { return failure_ || (waiting_.empty() && syncing_ == 0); });
    ThrowFailure();
}

void SyncBehind::ThrowFailure()
{
    if (failure_)
        std::rethrow_exception(failure_);
}

void SyncBehind::SyncInTurn() noexcept
{
    for (bool synced = false;; synced = true) {
        Waiting file;
        {
            std::unique_lock lock(mutex_);
            if (synced)
                --syncing_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return ending_ || !waiting_.empty(); });
            if (ending_)
                return;
            file = std::move(waiting_.front());
            waiting_.pop_front();
            ++syncing_;
        }
        int err = SyncData(file.fd);
        const Action action = err != 0 ? Action::Sync : Action::Close;
        if (const int closed = CloseDescriptor(file.fd); err == 0)
            err = closed;
        if (err != 0) {
            std::lock_guard lock(mutex_);
            if (!failure_) {
                try {
                    throw OperationError(operation_, action, file.name, err);
                } catch (...) {  // that error, or the memory ran out making it
                    failure_ = std::current_exception();
                }
            }
        }
    }
}

}  // namespace zorvaku
