#pragma once
// A progress bar with a lower bound, an upper bound and a position that keep
// whatever the program sets, as signed 32-bit values. The bar shows the position
// clamped into the range; an empty range (0 to 0) shows an empty bar rather
// than a busy indicator, and a position past the upper bound shows a full one.

#include <QProgressBar>

class TProgressBar : public QProgressBar {
    Q_OBJECT
    Q_PROPERTY(int Min READ Min WRITE setMin)
    Q_PROPERTY(int Max READ Max WRITE setMax)
    Q_PROPERTY(int Position READ Position WRITE setPosition)
public:
    explicit TProgressBar(QWidget* parent = nullptr);

    int Min() const { return min_; }
    int Max() const { return max_; }
    int Position() const { return position_; }
    void setMin(int value);
    void setMax(int value);
    void setPosition(int value);

private:
    void showRange();
    void showPosition();
    int pixelOf(int shown) const;

    int min_ = 0;
    int max_ = 100;
    int position_ = 0;
};
