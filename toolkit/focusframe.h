#pragma once

#include <initializer_list>
#include <vector>

#include <QFocusFrame>

namespace zorvaku {

// Shows the keyboard focus plain to see on the window's controls: a black
// frame two pixels wide around whichever of them has the focus, a list, a
// field or a button alike, over every theme. The style's own mark of the
// focus is a thin line in the theme's colour, which many cannot see; a
// style sheet's border would do it on the fields but not on the buttons
// (their look would go) and, set only on focus, leaves the lists a frame
// of one pixel.
//
// It lies around the control, outside it, so that the control keeps its
// own face; and as Qt's focus frame it is no control of its own for a
// screen reader.
class TFocusFrame : public QFocusFrame {
    Q_OBJECT
public:
    // Frames each of controls while it has the focus.
    TFocusFrame(QWidget* parent, std::initializer_list<QWidget*> controls);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<QWidget*> controls_;
};

}  // namespace zorvaku
