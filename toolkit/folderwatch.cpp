#include "toolkit/folderwatch.h"

#include <algorithm>
#include <utility>

#include <QElapsedTimer>
#include <QSocketNotifier>

namespace zorvaku {

namespace {
constexpr int ShortestWait = 100;  // ms
constexpr int LongestWait = 500;
}  // namespace

FolderWatch::FolderWatch(std::function<void()> changed, QObject* parent)
    : QObject(parent)
    , changed_(std::move(changed))
{
    settle_.setSingleShot(true);
    settle_.setInterval(ShortestWait);
    connect(&settle_, &QTimer::timeout, this, &FolderWatch::Settled);
    if (watch_.Descriptor() >= 0) {
        notifier_ = new QSocketNotifier(watch_.Descriptor(), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &FolderWatch::Told);
    }
}

void FolderWatch::Watch(const std::string& directory)
{
    // What the directory before still tells is dropped as it is taken.
    watch_.Watch(directory);
}

void FolderWatch::Hold(bool on)
{
    held_ = on;
    if (!on && std::exchange(waiting_, false) && !settle_.isActive())
        settle_.start();
}

void FolderWatch::Told()
{
    // The burst's first change starts the wait; those after it join it.
    if (watch_.TakeChanges() && !settle_.isActive())
        settle_.start();
}

void FolderWatch::Settled()
{
    if (held_) {
        waiting_ = true;
        return;
    }
    QElapsedTimer took;
    took.start();
    changed_();
    settle_.setInterval(std::clamp(static_cast<int>(2 * took.elapsed()), ShortestWait, LongestWait));
}

}  // namespace zorvaku
