/*
 * Lets the style draw the button, then adds a black focus frame only while focused.
 */
#include "toolkit/button.h"

#include <QPainter>

namespace zorvaku {

void TButton::paintEvent(QPaintEvent* event)
{
    QPushButton::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter painter(this);
    painter.setPen(QPen(Qt::black, 2));
    // Inset by one pixel so the two-pixel pen falls wholly inside the button.
    painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

}  // namespace zorvaku
