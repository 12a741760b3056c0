#include "toolkit/focusframe.h"

#include <algorithm>

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>

namespace zorvaku {

namespace {

// The frame's width, and so how far it reaches beyond the control.
constexpr int FrameWidth = 2;

// The style of the frame alone: it lies FrameWidth pixels around the
// control, whatever the desktop's style would make of a focus frame.
class FrameStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (metric == PM_FocusFrameHMargin || metric == PM_FocusFrameVMargin)
            return FrameWidth;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

}  // namespace

TFocusFrame::TFocusFrame(QWidget* parent, std::initializer_list<QWidget*> controls)
    : QFocusFrame(parent)
    , controls_(controls)
{
    auto* style = new FrameStyle;
    style->setParent(this);
    setStyle(style);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        const bool ours = std::find(controls_.begin(), controls_.end(), now) != controls_.end();
        setWidget(ours ? now : nullptr);
    });
}

void TFocusFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(QPen(Qt::black, FrameWidth, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.drawRect(QRectF(rect()).adjusted(FrameWidth / 2.0, FrameWidth / 2.0, -FrameWidth / 2.0, -FrameWidth / 2.0));
}

}  // namespace zorvaku
