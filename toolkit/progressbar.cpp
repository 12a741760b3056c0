/*
 * Turns byte counts into steps and steps into text: SetSteps keeps the exact step in steps_, which
 * text() and initStyleOption draw from, while the QProgressBar value a screen reader hears gets
 * only HeardValue's whole tenths.
 */
#include "toolkit/progressbar.h"

#include <QStyleOptionProgressBar>

namespace zorvaku {

int ProgressValue(std::uint64_t done, std::uint64_t total)
{
    if (total == 0 || done >= total)
        return ProgressSteps;
    // In 128 bits, since done * ProgressSteps passes 64 bits from 18 PB on.
    __extension__ using Wide = unsigned __int128;
    return static_cast<int>(static_cast<Wide>(done) * ProgressSteps / total);
}

QString ProgressText(int value, const QString& what)
{
    return QString::number(value * 100 / ProgressSteps) + QStringLiteral("%  ") + what;
}

int HeardValue(int steps)
{
    // Integer division rounds down to a whole tenth: 437 steps give 400.
    return steps / (ProgressSteps / 10) * (ProgressSteps / 10);
}

TProgressBar::TProgressBar(QWidget* parent)
    : QProgressBar(parent)
{
    setRange(0, ProgressSteps);
}

void TProgressBar::SetSteps(int steps)
{
    steps_ = steps;
    setValue(HeardValue(steps));
    update();
}

void TProgressBar::SetWhat(const QString& what)
{
    what_ = what;
    update();
}

QString TProgressBar::text() const
{
    return ProgressText(steps_, what_);
}

void TProgressBar::initStyleOption(QStyleOptionProgressBar* option) const
{
    QProgressBar::initStyleOption(option);
    // The drawn progress is the exact step, not the rounded value.
    option->progress = steps_;
}

}  // namespace zorvaku
