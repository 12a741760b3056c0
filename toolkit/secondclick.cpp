/*
 * Filters presses on one button by their window-system timestamps: each press let through is kept
 * in lastPress_, ClickStartedWork turns it into workStarted_, and later presses within the
 * double-click interval of it are swallowed with their releases; the first press outside that
 * interval clears workStarted_.
 */
#include "toolkit/secondclick.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>

namespace zorvaku {

SecondClickFilter::SecondClickFilter(QAbstractButton* button)
    : QObject(button)
{
    button->installEventFilter(this);
}

void SecondClickFilter::ClickStartedWork()
{
    workStarted_ = lastPress_;
}

bool SecondClickFilter::eventFilter(QObject*, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        // Window-system times are 32-bit milliseconds that wrap: compare differences.
        const auto at = static_cast<std::uint32_t>(static_cast<QMouseEvent*>(event)->timestamp());
        const auto interval = static_cast<std::uint32_t>(QGuiApplication::styleHints()->mouseDoubleClickInterval());
        // Unsigned subtraction survives the wrap: a press at 4294967290 and another at 100 differ
        // by 106.
        if (workStarted_ && at - *workStarted_ <= interval) {
            dropping_ = true;
            return true;
        }
        workStarted_.reset();
        lastPress_ = at;
        return false;
    }
    case QEvent::MouseButtonRelease:
        return std::exchange(dropping_, false);
    default:
        return false;
    }
}

}  // namespace zorvaku
