#pragma once

#include <functional>
#include <string>

#include <QObject>
#include <QTimer>

#include "selection/directorywatch.h"

class QSocketNotifier;

namespace zorvaku {

// Runs changed once for each burst of changes to the names in the
// directory watched (see DirectoryWatch), a short while after the burst's
// first change: a hundred thousand files copied in make a few runs, not a
// hundred thousand. The while is a tenth of a second, or twice as long as
// the last run took when that is longer, half a second at most: however
// slow the run, the names shown lag the directory by well under a second,
// and the program keeps more than half its time for the user. While held,
// changes wait and are run after.
class FolderWatch : public QObject {
public:
    explicit FolderWatch(std::function<void()> changed, QObject* parent = nullptr);

    // Watches directory from now on, in place of the one before.
    void Watch(const std::string& directory);
    // Holds the runs (on), or lets them go on (off), with one run then for
    // the changes that came while they were held.
    void Hold(bool on);

private:
    void Told();
    void Settled();

    DirectoryWatch watch_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer settle_;
    std::function<void()> changed_;
    bool held_ = false;
    bool waiting_ = false;  // changes came while held
};

}  // namespace zorvaku
