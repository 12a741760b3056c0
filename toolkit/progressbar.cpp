#include "toolkit/progressbar.h"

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

TProgressBar::TProgressBar(QWidget* parent)
    : QProgressBar(parent)
{
    setRange(0, ProgressSteps);
}

void TProgressBar::SetWhat(const QString& what)
{
    what_ = what;
    update();
}

QString TProgressBar::text() const
{
    return ProgressText(value() < 0 ? 0 : value(), what_);
}

}  // namespace zorvaku
