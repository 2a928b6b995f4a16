#pragma once
// A progress bar with a lower bound, an upper bound and a position that keep
// whatever the program sets, as signed 32-bit values. The bar shows the position
// clamped into the range; an empty range (0 to 0) shows an empty bar rather
// than a busy indicator, and a position past the upper bound shows a full one.
//
// The settings may change thousands of times a second (once for each file of
// an unpack of many small files), while the bar is painted at the display's
// pace: at most once a frame, and in the end always with its last settings. A
// paint costs far more than a small file's work (drawing, handing the picture
// to the display, telling assistive tools the new value), so a paint for each
// change would make the bar, not the work, what a command spends its time on.
// - The setters only record. showIfDue() paints what changed once the last paint
//   is a frame old; code that lets window messages run calls it before, and
//   code that lets none run (a copy) calls it after each step. What it leaves
//   unpainted the event loop paints when that frame is over, and showNow()
//   paints it at once (before a box stands over the bar).
// - A restart (the position set back, or the range changed) is never skipped
//   when it stands for a frame or longer (until the position moves on): if it
//   could not be painted when it came, the next paint shows the restart itself
//   (its range, at the position it started from), and the settings that
//   followed it come a frame later. So a file that takes longer than a frame
//   is seen to begin, even when its data came in one block.

#include <QProgressBar>
#include <QTimer>

#include <chrono>
#include <functional>

class TProgressBar : public QProgressBar {
    Q_OBJECT
    Q_PROPERTY(int Min READ Min WRITE setMin)
    Q_PROPERTY(int Max READ Max WRITE setMax)
    Q_PROPERTY(int Position READ Position WRITE setPosition)
public:
    using Clock = std::chrono::steady_clock;
    // About a frame of a 60 Hz display: a bar moving faster tells a user nothing more.
    static constexpr std::chrono::milliseconds frame{16};

    explicit TProgressBar(QWidget* parent = nullptr);

    int Min() const { return settings_.min; }
    int Max() const { return settings_.max; }
    int Position() const { return settings_.position; }
    void setMin(int value);
    void setMax(int value);
    void setPosition(int value);

    void showIfDue();
    void showNow();

    // The time the painting is paced by; tests hand in a clock they move themselves.
    void setClock(std::function<Clock::time_point()> clock);

private:
    struct Settings {
        int min = 0;
        int max = 100;
        int position = 0;
        bool operator==(const Settings&) const = default;
    };

    void changed();
    void restarted();
    void paintDue(Clock::time_point now);
    void paint(const Settings& settings, Clock::time_point now);
    bool apply(const Settings& settings);
    int pixelOf(int shown) const;
    void frameOver();
    void waitForFrameEnd(Clock::time_point now);

    Settings settings_;
    bool unpainted_ = false; // settings_ changed since the last paint
    // The last restart not yet painted, and whether the settings still stand as it left them (its
    // range may still be set after its position).
    Settings restart_;
    bool restartUnpainted_ = false;
    bool restartOpen_ = false;
    Clock::time_point restartedAt_;
    Clock::time_point restartEndedAt_; // when the position first moved on from it
    bool paintedOnce_ = false;
    Clock::time_point paintedAt_;
    std::function<Clock::time_point()> clock_ = &Clock::now;
    QTimer frameEnd_; // paints what the last showIfDue() had to leave, when the event loop runs
};
