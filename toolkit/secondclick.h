#pragma once

#include <cstdint>
#include <optional>

#include <QObject>

class QAbstractButton;

namespace zorvaku {

// Drops the second click of a double-click on a button whose first click
// started a join or split. Such work often ends before the second click
// arrives, with the button still there; handled, that click would run the
// work again. Once the button's handler calls ClickStartedWork, every press
// on it (and its release) that comes within the system's double-click
// interval of the first click's press is dropped, whether it comes during
// the work or after it; a later press is an ordinary click again. Times are
// those the window system stamped on the events, so a click queued behind
// long work counts by when it was made, not when it is handled.
class SecondClickFilter : public QObject {
public:
    // Watches button, and goes with it.
    explicit SecondClickFilter(QAbstractButton* button);

    // The click being handled started work.
    void ClickStartedWork();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::uint32_t lastPress_ = 0;                // when the last press on the button was made
    std::optional<std::uint32_t> workStarted_;   // the press of the click that started the work
    bool dropping_ = false;                      // a press was dropped: so is its release
};

}  // namespace zorvaku
