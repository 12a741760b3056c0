#include "toolkit/inputhold.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>

namespace zorvaku {

namespace {

// Whether watched is control or lies inside it.
bool Within(QObject* watched, const QWidget* control)
{
    for (QObject* object = watched; control && object; object = object->parent()) {
        if (object == control)
            return true;
    }
    return false;
}

}  // namespace

InputHold::InputHold(QWidget* wayOut, std::function<void()> onEscape)
    : wayOut_(wayOut)
    , onEscape_(std::move(onEscape))
{
    QCoreApplication::instance()->installEventFilter(this);
}

void InputHold::Repaint()
{
    QCoreApplication::processEvents();
}

bool InputHold::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
        return !WayOutTakes(watched, static_cast<QMouseEvent*>(event));
    case QEvent::KeyPress:
        // Taken where it first arrives (the window, or the control a test
        // sends it to) and never passed on: Escape asks once per press.
        if (onEscape_ && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape
            && !static_cast<QKeyEvent*>(event)->isAutoRepeat())
            onEscape_();
        return true;
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

bool InputHold::WayOutTakes(QObject* watched, const QMouseEvent* event) const
{
    if (!wayOut_ || !wayOut_->isVisible())
        return false;
    if (watched->isWidgetType())
        return Within(watched, wayOut_);
    // The system's mouse events reach the window first, which hands them
    // to a control: a press only over the way out; a move or release to
    // whichever control took the press, checked again when it gets there.
    if (event->type() != QEvent::MouseButtonPress)
        return true;
    const QPoint at = wayOut_->mapFromGlobal(event->globalPosition().toPoint());
    return wayOut_->rect().contains(at);
}

}  // namespace zorvaku
