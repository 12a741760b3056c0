#pragma once

#include <cstdint>

#include <QProgressBar>
#include <QString>

namespace zorvaku {

// Steps of the progress bar: tenths of a per cent.
constexpr int ProgressSteps = 1000;

// How far done bytes of total are, in steps from 0 to ProgressSteps: all of
// them when there is nothing to copy (total 0: the work is as done as it
// will be), never more than all, exact for totals of any size.
int ProgressValue(std::uint64_t done, std::uint64_t total);

// The bar's text at value (steps): the whole per cent, two spaces, then
// what, as it is; a '%' in what is a character, never one of the bar's
// placeholders.
QString ProgressText(int value, const QString& what);

// The value a screen reader is told of at steps: the whole tenth reached,
// in steps.
int HeardValue(int steps);

// A progress bar whose text is ProgressText of the steps it shows and what
// it is told, so that a file name with %v, %p, %m or %% in it shows as it
// is. It is drawn to the step, but its value, which a screen reader hears,
// moves in tenths (see HeardValue): each change of value is an event the
// screen reader asks the window about, which the window answers only
// between stretches of copying, and a change at every step would flood the
// screen reader, which then drops what it has not yet said, the start of
// the work among it.
class TProgressBar : public QProgressBar {
public:
    explicit TProgressBar(QWidget* parent);

    // Shows steps of ProgressSteps done.
    void SetSteps(int steps);
    // Shows what after the per cent.
    void SetWhat(const QString& what);

    QString text() const override;

protected:
    void initStyleOption(QStyleOptionProgressBar* option) const override;

private:
    int steps_ = 0;
    QString what_;
};

}  // namespace zorvaku
