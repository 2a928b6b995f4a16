#include "platform/ProgressBar.h"

#include <algorithm>

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent)
{
    setTextVisible(false);
    show();
}

void TProgressBar::setMin(int value)
{
    min_ = value;
    show();
}

void TProgressBar::setMax(int value)
{
    max_ = value;
    show();
}

void TProgressBar::setPosition(int value)
{
    position_ = value;
    show();
}

void TProgressBar::show()
{
    if (max_ <= min_) {
        // QProgressBar turns an empty range into a busy indicator.
        setRange(0, 1);
        setValue(position_ > min_ ? 1 : 0);
        return;
    }
    setRange(min_, max_);
    setValue(std::clamp(position_, min_, max_));
}
