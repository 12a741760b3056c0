#pragma once

#include <functional>

#include <QObject>
#include <QPointer>
#include <QMouseEvent>
#include <QWidget>

namespace zorvaku {

// Keeps the application painted but deaf while long work runs inside an
// event handler. While an InputHold lives, every user input event that
// reaches the application (mouse, keys, wheel, touch, drag and drop) is
// dropped, not queued, so none is handled during the work or after it: a
// second click on a button that started a split must not split again. The
// one way out is let through: the mouse on the way-out control (a cancel
// button), and Escape, which calls onEscape instead of reaching any control.
// Repaint() lets the windows repaint and takes in what the system queued
// meanwhile; a close request reaches its window, which holds it if it must.
class InputHold : public QObject {
public:
    explicit InputHold(QWidget* wayOut = nullptr, std::function<void()> onEscape = {});
    InputHold(const InputHold&) = delete;
    InputHold& operator=(const InputHold&) = delete;

    // Handles what the system has queued: paints, and input, which is dropped.
    void Repaint();
    // Drops the input queued since the last Repaint. Call it once the work
    // has ended, before the hold goes and input is taken again; events are
    // never handled while the hold goes, so a slot that throws cannot meet
    // an operation on its way out.
    void Drain() { Repaint(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Whether the mouse event on its way to watched belongs to the way out.
    bool WayOutTakes(QObject* watched, const QMouseEvent* event) const;

    QPointer<QWidget> wayOut_;
    std::function<void()> onEscape_;
};

}  // namespace zorvaku
