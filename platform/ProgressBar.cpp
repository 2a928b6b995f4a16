#include "platform/ProgressBar.h"

#include <algorithm>
#include <cstdint>

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent)
{
    setTextVisible(false);
    showRange();
}

void TProgressBar::setMin(int value)
{
    min_ = value;
    showRange();
}

void TProgressBar::setMax(int value)
{
    max_ = value;
    showRange();
}

// Called once per block of a copy or an unpack, so the bar is touched only when
// the new position moves it by a pixel: QProgressBar asks its style for the
// chunk geometry on every value it is given.
void TProgressBar::setPosition(int value)
{
    position_ = value;
    showPosition();
}

void TProgressBar::showRange()
{
    // QProgressBar turns an empty range into a busy indicator.
    if (max_ <= min_)
        setRange(0, 1);
    else
        setRange(min_, max_);
    showPosition();
}

int TProgressBar::pixelOf(int shown) const
{
    const int64_t span = int64_t{maximum()} - minimum();
    return span <= 0 ? 0 : static_cast<int>((int64_t{shown} - minimum()) * std::max(width(), 1) / span);
}

void TProgressBar::showPosition()
{
    const int shown = max_ <= min_ ? (position_ > min_ ? 1 : 0) : std::clamp(position_, min_, max_);
    const bool endPoint = shown == minimum() || shown == maximum();
    if (shown != value() && (endPoint || pixelOf(shown) != pixelOf(value())))
        setValue(shown);
}
