#pragma once

#include <QPushButton>

namespace zorvaku {

// A push button that shows the keyboard focus as the window's fields show
// it: a black frame two pixels wide around it, over the button the style
// draws, where the style's own mark of the focus is a thin line in the
// theme's colour that many cannot see.
class TButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace zorvaku
