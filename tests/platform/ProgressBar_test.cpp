/*
 * Checks how often the progress bar paints and what each paint shows. A fake clock, moved by hand,
 * stands in for real time, and BarPaints records each paint as minimum, maximum and position.
 * showIfDue paints only when a frame has passed since the last paint and otherwise leaves the
 * change for later, while showNow paints at once. A recorder made after the setup paints sees only
 * those that the test is about.
 */
#include "platform/ProgressBar.h"
#include "tests/support/PaintedBar.h"

#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class ProgressBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window_.resize(300, 40);
        // The window is the bar's Qt parent and deletes it, so the plain pointer needs no
        // clean-up.
        bar_ = new TProgressBar(&window_);
        bar_->setGeometry(10, 10, 245, 12);
        bar_->setClock(clock_.function());
        window_.show();
        // The window's first paints are let through here, so that they do not turn up in a test's
        // record.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
        QApplication::processEvents();
    }

    // One file as the unpack shows it: the bar restarted for its size, then its one block.
    void file(int size, std::chrono::microseconds takes)
    {
        bar_->setMin(0);
        bar_->setPosition(0);
        bar_->setMax(size);
        bar_->showIfDue();
        clock_.advance(takes);
        bar_->setPosition(size);
        bar_->showIfDue();
    }

    QWidget window_;
    TProgressBar* bar_ = nullptr;
    FakeClock clock_;
};

TEST_F(ProgressBarTest, files_faster_than_a_frame_paint_once_a_frame_each_what_stands_then)
{
    BarPaints painted(*bar_);
    size_t seen = 0;
    // Each new paint shows the file running and where it stands: quick restarts are not replayed.
    const auto showIfDue = [&] {
        bar_->showIfDue();
        if (painted.paints().size() == seen)
            return;
        seen = painted.paints().size();
        EXPECT_EQ(painted.paints().back(), (PaintedBar{0, bar_->Max(), bar_->Position()}));
    };
    // A second of files of 1 ms, each of another size so that every paint shows something new.
    for (int size = 1000; size < 2000; ++size) {
        bar_->setMin(0);
        bar_->setPosition(0);
        bar_->setMax(size);
        showIfDue();
        clock_.advance(1ms);
        bar_->setPosition(size);
        showIfDue();
    }
    // A second of 16 ms frames holds 62 in whole numbers, so 61 to 63 paints are accepted,
    // although showIfDue was called 2000 times.
    EXPECT_LE(painted.paints().size(), 1000 / 16 + 1);
    EXPECT_GE(painted.paints().size(), 1000 / 16 - 1);
    bar_->showNow();
    EXPECT_EQ(painted.paints().back(), (PaintedBar{0, 1999, 1999}));
}

TEST_F(ProgressBarTest, a_restart_that_stands_for_a_frame_is_painted_before_what_follows)
{
    struct Case {
        const char* what;
        std::chrono::microseconds fileTakes;
        // With 60 ms the empty bar stands for longer than a frame and must be seen before the full
        // one. With 5 ms it is replaced before a paint is due, so only the end shows.
        std::vector<PaintedBar> paints;
    } const cases[] = {
        {"a file of one block that takes 60 ms", 60ms, {{0, 500, 0}, {0, 500, 500}}},
        {"a file that takes 5 ms", 5ms, {{0, 500, 500}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The long step makes the cases independent: the last paint of the one before is far in
        // the past.
        clock_.advance(1s);
        bar_->setMax(100);
        bar_->setPosition(100);
        bar_->showNow();
        BarPaints painted(*bar_);
        // The file starts within a frame of that paint, so its start cannot be painted then.
        clock_.advance(1ms);
        file(500, c.fileTakes);
        // Two steps, each longer than a frame, leave room for what is still due; a paint too many
        // would fail the comparison.
        clock_.advance(20ms);
        bar_->showIfDue();
        clock_.advance(20ms);
        bar_->showIfDue();
        EXPECT_EQ(painted.paints(), c.paints);
    }
}

TEST_F(ProgressBarTest, a_change_left_for_the_next_frame_is_painted_when_the_event_loop_runs)
{
    bar_->setPosition(50);
    bar_->showIfDue();
    BarPaints painted(*bar_);
    bar_->setPosition(70);
    bar_->showIfDue();
    ASSERT_TRUE(painted.paints().empty()) << "painted twice within a frame";
    clock_.advance(20ms);
    // Nobody calls showIfDue again, so the held change has to be painted from the event loop. The
    // 5000 ms are only a limit on the wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !painted.paints().empty(); }, 5000));
    ASSERT_FALSE(painted.paints().empty());
    EXPECT_EQ(painted.paints().back(), (PaintedBar{0, 100, 70}));
}

TEST_F(ProgressBarTest, show_now_paints_at_once_whatever_the_pace)
{
    bar_->setPosition(50);
    bar_->showIfDue();
    BarPaints painted(*bar_);
    bar_->setMax(200);
    bar_->setPosition(200);
    bar_->showNow();
    // Exactly one paint is expected, with both changes in it: the setters alone paint nothing.
    EXPECT_EQ(painted.paints(), (std::vector<PaintedBar>{{0, 200, 200}}));
}

}
