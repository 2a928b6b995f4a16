#include "platform/ProgressBar.h"

#include <algorithm>
#include <cstdint>

namespace {

// What QProgressBar is given for a set of settings.
struct Shown {
    int low;
    int high;
    int value;
};

}

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent)
{
    setTextVisible(false);
    // QProgressBar turns an empty range into a busy indicator, so the bar's own settings start it.
    setRange(settings_.min, settings_.max);
    setValue(settings_.position);
    frameEnd_.setSingleShot(true);
    connect(&frameEnd_, &QTimer::timeout, this, &TProgressBar::frameOver);
}

void TProgressBar::setMin(int value)
{
    if (value == settings_.min)
        return;
    settings_.min = value;
    restarted();
}

void TProgressBar::setMax(int value)
{
    if (value == settings_.max)
        return;
    settings_.max = value;
    restarted();
}

void TProgressBar::setPosition(int value)
{
    if (value == settings_.position)
        return;
    const bool back = value < settings_.position;
    settings_.position = value;
    if (back) {
        restarted();
        return;
    }
    if (restartOpen_) {
        restartOpen_ = false;
        restartEndedAt_ = clock_();
    }
    changed();
}

void TProgressBar::setClock(std::function<Clock::time_point()> clock)
{
    clock_ = std::move(clock);
}

void TProgressBar::restarted()
{
    // A file's start sets the position back and the range after it: one restart.
    if (!restartOpen_) {
        restartOpen_ = true;
        restartedAt_ = clock_();
    }
    restart_ = settings_;
    restartUnpainted_ = true;
    changed();
}

void TProgressBar::changed()
{
    unpainted_ = true;
    if (!frameEnd_.isActive())
        waitForFrameEnd(clock_());
}

void TProgressBar::showIfDue()
{
    if (!unpainted_)
        return;
    const Clock::time_point now = clock_();
    if (paintedOnce_ && now - paintedAt_ < frame)
        return;
    paintDue(now);
}

void TProgressBar::showNow()
{
    if (!unpainted_)
        return;
    paint(settings_, clock_());
}

void TProgressBar::paintDue(Clock::time_point now)
{
    const Clock::time_point restartEnd = restartOpen_ ? now : restartEndedAt_;
    if (restartUnpainted_ && restartEnd - restartedAt_ >= frame && !(restart_ == settings_)) {
        const Settings latest = settings_;
        paint(restart_, now);
        // What followed the restart waits for the next frame.
        unpainted_ = !(latest == restart_);
        waitForFrameEnd(now);
        return;
    }
    paint(settings_, now);
}

// Painted at once: the bar's own setters would paint up to twice (a range that leaves the old
// value outside it resets the bar with a paint of its own), and not at all where no window
// messages run.
void TProgressBar::paint(const Settings& settings, Clock::time_point now)
{
    unpainted_ = false;
    restartUnpainted_ = false;
    restartOpen_ = false;
    const bool empty = settings.max <= settings.min;
    const Shown target{empty ? 0 : settings.min, empty ? 1 : settings.max,
        empty ? (settings.position > settings.min ? 1 : 0) : std::clamp(settings.position, settings.min, settings.max)};
    if (target.low == minimum() && target.high == maximum()) {
        const bool endPoint = target.value == target.low || target.value == target.high;
        // The style is asked for the whole bar's geometry on every value, so the bar is only
        // touched when the new value moves it by a pixel.
        if (target.value == value() || (!endPoint && pixelOf(target.value) == pixelOf(value())))
            return;
    }
    setUpdatesEnabled(false);
    setRange(target.low, target.high);
    setValue(target.value);
    setUpdatesEnabled(true);
    repaint();
    paintedOnce_ = true;
    paintedAt_ = now;
}

int TProgressBar::pixelOf(int shown) const
{
    const int64_t span = int64_t{maximum()} - minimum();
    return span <= 0 ? 0 : static_cast<int>((int64_t{shown} - minimum()) * std::max(width(), 1) / span);
}

void TProgressBar::frameOver()
{
    showIfDue();
    if (unpainted_)
        waitForFrameEnd(clock_());
}

void TProgressBar::waitForFrameEnd(Clock::time_point now)
{
    if (frameEnd_.isActive())
        return;
    const auto left = paintedOnce_ ? paintedAt_ + frame - now : Clock::duration::zero();
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left);
    frameEnd_.start(std::clamp(milliseconds, std::chrono::milliseconds::zero(), frame));
}
