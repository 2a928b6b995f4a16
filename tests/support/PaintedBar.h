#pragma once
// What a progress bar shows each time it is painted, recorded through an event
// filter, and a clock that moves only when a test moves it, for the bar's pace:
// tests of what a user sees count paints, never time them.

#include "platform/ProgressBar.h"

#include <QApplication>
#include <QEvent>
#include <chrono>
#include <functional>
#include <ostream>
#include <vector>

// The range and value the bar was drawn with.
struct PaintedBar {
    int minimum;
    int maximum;
    int value;
    bool operator==(const PaintedBar&) const = default;
};

inline void PrintTo(const PaintedBar& bar, std::ostream* out)
{
    *out << "{" << bar.minimum << ".." << bar.maximum << " at " << bar.value << "}";
}

class BarPaints : public QObject {
public:
    explicit BarPaints(QProgressBar& bar) : bar_(bar) { bar.installEventFilter(this); }
    ~BarPaints() override { bar_.removeEventFilter(this); }

    const std::vector<PaintedBar>& paints() const { return paints_; }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &bar_ && event->type() == QEvent::Paint)
            paints_.push_back({bar_.minimum(), bar_.maximum(), bar_.value()});
        return false;
    }

private:
    QProgressBar& bar_;
    std::vector<PaintedBar> paints_;
};

class FakeClock {
public:
    std::function<TProgressBar::Clock::time_point()> function()
    {
        return [this] { return now_; };
    }
    TProgressBar::Clock::time_point now() const { return now_; }
    void advance(std::chrono::microseconds step) { now_ += step; }

private:
    TProgressBar::Clock::time_point now_{std::chrono::hours(1)};
};
