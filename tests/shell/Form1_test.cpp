/*
 * Drives a real TForm1 with simulated clicks and keys and checks what a user would see: texts,
 * enabled buttons, layout, tab order and message boxes. A scan writes a container, enters its path
 * in Edit3 and clicks Button1, which fills ComboBox1 and shows the selected entry's size and start
 * in Edit1 and Edit2; Button2 then copies that entry out. Button2 is disabled until the first
 * scan, so the extract tests scan first. A BoxCatcher has to be in place before a click that opens
 * a box.
 */
#include "container/EntryTable.h"
#include "container/Scan.h"
#include "platform/Bevel.h"
#include "platform/Paths.h"
#include "shell/TForm1.h"
#include "tests/shell/WindowTest.h"
#include "tests/support/BoxCatcher.h"
#include "tests/support/ContainerBuilder.h"
#include "tests/support/ReadWholeFile.h"
#include "tests/support/TestApplication.h"

#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Holds one shown window per test. Unlike a test that relies on the default container name, these
// enter the full path of their container.
class Form1Test : public WindowTest {
protected:
    void SetUp() override { form_.show(); }

    // Writes to the same path each time, so a second call in a test replaces the container and
    // scans again in the same window. Boxes are not caught here: a caller that expects one creates
    // its BoxCatcher first.
    void scan(const ContainerBuilder& container)
    {
        container.writeTo(path("games.001"));
        form_.Edit3->setText(QString::fromStdString(path("games.001")));
        QTest::mouseClick(form_.Button1, Qt::LeftButton);
    }

    // The listed names in order, read from the widget and not from the table behind it.
    QStringList items() const
    {
        QStringList all;
        for (int i = 0; i < form_.ComboBox1->count(); ++i)
            all << form_.ComboBox1->itemText(i);
        return all;
    }

    TForm1 form_;
};

// Before anything is done the window names the default container and the default destination,
// lists nothing and leaves "Extract" to the first scan; the size and start of an entry are shown,
// not typed, and the window keeps its one size.
TEST_F(Form1Test, starts_ready_to_scan_the_default_container)
{
    EXPECT_EQ(form_.windowTitle(), "Molbrin");
    EXPECT_EQ(form_.Edit3->text(), "games.001");
    EXPECT_EQ(form_.EditTo->text(), defaultTargetFolder());
    EXPECT_EQ(form_.ComboBox1->count(), 0);
    EXPECT_EQ(form_.ComboBox1->currentText(), "");
    EXPECT_EQ(form_.ProgressBar1->Position(), 0);
    EXPECT_TRUE(form_.Button1->isEnabled());
    // There is no entry to copy yet. Button3 is enabled all the same, because it works on an
    // archive file that may already be on disk.
    EXPECT_FALSE(form_.Button2->isEnabled());
    EXPECT_TRUE(form_.Button3->isEnabled());
    // Keys are sent straight to the fields, and their texts must stay empty.
    for (QLineEdit* shown : {form_.Edit1, form_.Edit2}) {
        SCOPED_TRACE(shown->objectName().toStdString());
        QTest::keyClicks(shown, "12");
        EXPECT_EQ(shown->text(), "");
    }
    // Equal minimum and maximum sizes are what stops the user from resizing the window.
    EXPECT_EQ(form_.minimumSize(), form_.maximumSize());
    EXPECT_FALSE(form_.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(form_.windowIcon().isNull());
}

// What is seen of a control: a bevel paints only the line along its bottom edge.
QRect seenArea(const QWidget* control)
{
    const QRect area = control->geometry();
    // Moves the top edge down and leaves a strip of 2 pixels: for a height of 50 the top moves by
    // 48. Without this, a bevel drawn around other controls would count as covering them.
    return qobject_cast<const TBevel*>(control) ? area.adjusted(0, area.height() - 2, 0, 0) : area;
}

TEST_F(Form1Test, every_control_shows_inside_the_window_and_none_covers_another)
{
    // Direct children only, because a control's inner parts, such as the list's text field,
    // naturally lie on top of it. It also puts all geometries in the window's own coordinates, so
    // they can be compared.
    const QList<QWidget*> controls = form_.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // Makes sure the controls in use are among those compared; one with another parent would
    // otherwise escape the checks below.
    for (const QWidget* used : std::initializer_list<const QWidget*>{form_.Label4, form_.Edit3, form_.Label1,
             form_.ComboBox1, form_.Label2, form_.Edit1, form_.Label3, form_.Edit2, form_.Button1, form_.Button2,
             form_.ProgressBar1, form_.Bevel1, form_.Button3, form_.Label5, form_.EditTo})
        ASSERT_TRUE(controls.contains(used)) << used->objectName().toStdString();
    for (qsizetype i = 0; i < controls.size(); ++i) {
        const QWidget* control = controls[i];
        SCOPED_TRACE(control->objectName().toStdString());
        EXPECT_TRUE(control->isVisible());
        EXPECT_FALSE(seenArea(control).isEmpty());
        EXPECT_TRUE(form_.rect().contains(seenArea(control)));
        // Starting at i + 1 compares each pair once and no control with itself.
        for (qsizetype j = i + 1; j < controls.size(); ++j)
            EXPECT_FALSE(seenArea(control).intersects(seenArea(controls[j])))
                << "covers " << controls[j]->objectName().toStdString();
    }
}

// Run at the default resolution and, by CTest, once more at 120 dpi.
TEST_F(Form1Test, no_control_clips_its_text)
{
    const QByteArray expectedDpi = qgetenv("MOLBRIN_EXPECT_DPI");
    // Text widths depend on the resolution, so a run at another one than intended stops here: 96
    // unless MOLBRIN_EXPECT_DPI gives a number.
    ASSERT_EQ(form_.logicalDpiY(), expectedDpi.isEmpty() ? 96 : expectedDpi.toInt());
    for (QLabel* label : form_.findChildren<QLabel*>()) {
        SCOPED_TRACE(label->objectName().toStdString());
        const QFontMetrics metrics(label->font());
        EXPECT_LE(metrics.horizontalAdvance(label->text()), label->contentsRect().width());
        EXPECT_LE(metrics.height(), label->contentsRect().height());
    }
    for (QPushButton* button : form_.findChildren<QPushButton*>()) {
        SCOPED_TRACE(button->objectName().toStdString());
        // The style decides how much of a button its frame and margins take, so the room for the
        // text is asked of the style for this button's own state.
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect inside = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        const QFontMetrics metrics(button->font());
        EXPECT_LE(metrics.horizontalAdvance(button->text()), inside.width());
        EXPECT_LE(metrics.height(), inside.height());
    }
}

// Scan has the focus first, and Tab goes round the controls in the order of the design, passing
// over the controls that are disabled: Size and Start always, Extract until a scan.
TEST_F(Form1Test, tab_goes_round_the_controls_in_the_designed_order)
{
    // Keyboard focus is only reported for the active window, so the test waits for activation
    // before it reads the focus.
    form_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));
    EXPECT_EQ(QApplication::focusWidget(), form_.Button1);
    // The controls that take the focus in turn from Scan until it comes back to Scan; a list's
    // text field stands for its list.
    const auto round = [this] {
        QStringList order;
        form_.Button1->setFocus();
        do {
            QWidget* control = QApplication::focusWidget();
            // The focus may be on an inner part such as the list's text field. Climbing to the
            // window's direct child gives the name of the control it belongs to.
            while (control->parentWidget() != &form_)
                control = control->parentWidget();
            order << control->objectName();
            // The key goes to the widget that really has the focus, not to the control found
            // above. The size limit ends the loop after 21 names if the focus never returns to
            // Button1.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        } while (QApplication::focusWidget() != form_.Button1 && order.size() <= 20);
        return order;
    };
    // Scan, the "Rar" list, Games, UnRAR, To.
    EXPECT_EQ(round(), (QStringList{"Button1", "ComboBox1", "Edit3", "Button3", "EditTo"}));
    // This scan enables Button2, which then joins the round.
    scan(ContainerBuilder().entry("first.rar", "12345").entry("next", "n"));
    // Extract comes after the list.
    EXPECT_EQ(round(), (QStringList{"Button1", "ComboBox1", "Button2", "Edit3", "Button3", "EditTo"}));
}

TEST_F(Form1Test, scan_lists_all_but_the_last_entry_and_shows_the_first)
{
    // Text left in the field must give way to the first entry's name.
    form_.ComboBox1->setEditText("typed before");
    scan(ContainerBuilder().entry("first.rar", "12345").entry("second.rar", "xy").entry("third.rar", "z"));

    // "third.rar" is the last entry and is not listed.
    EXPECT_EQ(items(), (QStringList{"first.rar", "second.rar"}));
    EXPECT_EQ(form_.ComboBox1->currentIndex(), 0);
    EXPECT_EQ(form_.ComboBox1->currentText(), "first.rar");
    EXPECT_EQ(form_.Edit1->text(), "5");
    // The size is the length of "12345". Its data starts at 48, which is 8 bytes plus the 40 that
    // an entry takes besides its data.
    EXPECT_EQ(form_.Edit2->text(), "48");
    EXPECT_TRUE(form_.Button2->isEnabled());
}

TEST_F(Form1Test, picking_another_entry_shows_its_numbers)
{
    scan(ContainerBuilder().entry("first.rar", "12345").entry("second.rar", "xy").entry("third.rar", "z"));
    form_.ComboBox1->setFocus();
    QTest::keyClick(form_.ComboBox1, Qt::Key_Down);
    EXPECT_EQ(form_.ComboBox1->currentIndex(), 1);
    EXPECT_EQ(form_.Edit1->text(), "2");
    // 48 + 5 + 40 = 93: the first start, the five bytes of "first.rar" and the 40 bytes of the
    // second entry.
    EXPECT_EQ(form_.Edit2->text(), "93");
}

TEST_F(Form1Test, typing_in_the_list_leaves_nothing_selected)
{
    scan(ContainerBuilder().entry("first.rar", "12345").entry("second.rar", "xy").entry("third.rar", "z"));
    // The key lands at the end of the shown name, so the text no longer matches an entry and the
    // numbers go with the selection.
    QTest::keyClicks(form_.ComboBox1->lineEdit(), "x");
    EXPECT_EQ(form_.ComboBox1->currentIndex(), -1);
    EXPECT_EQ(form_.ComboBox1->currentText(), "first.rarx");
    EXPECT_EQ(form_.Edit1->text(), "");
    EXPECT_EQ(form_.Edit2->text(), "");
}

TEST_F(Form1Test, scan_that_lists_nothing_clears_the_numbers_and_enables_extract)
{
    // Fills the list and the numbers first, so that there is something for the second scan to
    // clear.
    scan(ContainerBuilder().entry("first.rar", "12345").entry("second.rar", "xy").entry("third.rar", "z"));
    BoxCatcher catcher;
    // The only entry is also the last one, so nothing is left to list.
    scan(ContainerBuilder().entry("only.rar", "1"));
    EXPECT_EQ(rar_count, 0);
    EXPECT_TRUE(items().isEmpty());
    EXPECT_EQ(form_.Edit1->text(), "");
    EXPECT_TRUE(form_.Button2->isEnabled());
    // With nothing selected the click must do nothing. The catcher has been in place since before
    // the scan, so the empty result covers both clicks.
    QTest::mouseClick(form_.Button2, Qt::LeftButton);
    EXPECT_TRUE(catcher.boxes().empty());
}

// Entries of size 0 are 40 bytes each: a container just past the cap is small.
TEST_F(Form1Test, scan_past_the_cap_lists_the_cap_and_says_so)
{
    struct Case {
        const char* what;
        int32_t entries;
        QStringList boxes;
    };
    const QString capped
        = QString("The container holds more archives than can be listed: only the first %1 are listed.")
              .arg(maxListedEntries);
    // The last entry is not listed, so maxListedEntries + 1 entries fill the list exactly and
    // bring no box. One more leaves an archive out and brings the notice.
    const Case cases[] = {
        {"every entry listable", maxListedEntries + 1, {}},
        {"more than can be listed", maxListedEntries + 2, {capped}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ContainerBuilder container;
        for (int32_t i = 1; i <= c.entries; ++i)
            container.entry(std::to_string(i) + ".rar", "");
        BoxCatcher catcher;
        scan(container);

        EXPECT_EQ(catcher.texts(), c.boxes);
        // Reaching the cap is a notice and not an error.
        for (const auto& box : catcher.boxes())
            EXPECT_EQ(box.kind, "MessageBox");
        ASSERT_EQ(form_.ComboBox1->count(), maxListedEntries);
        EXPECT_EQ(form_.ComboBox1->itemText(0), "1.rar");
        // Names count from 1 and items from 0, so the last item carries the cap itself as its
        // number.
        EXPECT_EQ(form_.ComboBox1->itemText(maxListedEntries - 1), QString("%1.rar").arg(maxListedEntries));
        EXPECT_EQ(form_.ComboBox1->currentIndex(), 0);
        EXPECT_EQ(form_.Edit2->text(), "48");
        EXPECT_TRUE(form_.Button2->isEnabled());
    }
}

TEST_F(Form1Test, failed_scan_shows_the_error_and_the_window_goes_on)
{
    scan(ContainerBuilder().entry("first.rar", "12345").entry("second.rar", "xy").entry("third.rar", "z"));
    BoxCatcher catcher;
    // Only the path changes; "games.001" stays on disk for the scan at the end.
    form_.Edit3->setText(QString::fromStdString(path("missing.001")));
    QTest::mouseClick(form_.Button1, Qt::LeftButton);

    ASSERT_EQ(catcher.boxes().size(), 1u);
    EXPECT_EQ(catcher.boxes()[0].kind, "ErrorBox");
    EXPECT_EQ(catcher.boxes()[0].text, "File not found.");
    // The failed scan empties the list but does not touch the numbers, unlike a scan that succeeds
    // and lists nothing.
    EXPECT_TRUE(items().isEmpty());
    EXPECT_EQ(form_.Edit1->text(), "5"); // the display is left as it was

    form_.Edit3->setText(QString::fromStdString(path("games.001")));
    QTest::mouseClick(form_.Button1, Qt::LeftButton);
    // The same window scans normally again, so the failure left nothing behind that blocks it.
    EXPECT_EQ(items().size(), 2);
}

TEST_F(Form1Test, extract_copies_the_selected_archive_and_reports_it)
{
    const std::string data(5000, 'r');
    scan(ContainerBuilder().entry("first.rar", data).entry("next", "n"));
    BoxCatcher catcher;
    QTest::mouseClick(form_.Button2, Qt::LeftButton);

    EXPECT_EQ(readWholeFile(path("first.rar")), data);
    ASSERT_EQ(catcher.boxes().size(), 1u);
    EXPECT_EQ(catcher.boxes()[0].kind, "MessageBox");
    EXPECT_EQ(catcher.boxes()[0].text, "first.rar");
    // The number of steps set for the 5000 bytes stays in place after the copy, while the position
    // returns to 0.
    EXPECT_EQ(form_.ProgressBar1->Max(), 3);
    EXPECT_EQ(form_.ProgressBar1->Position(), 0);
}

TEST_F(Form1Test, failed_extract_shows_the_error_and_keeps_the_old_file)
{
    scan(ContainerBuilder().entry("locked.rar", "new").entry("next", "n"));
    // The temporary stream closes at the end of the statement, so "old" is written before the next
    // line takes the write permission away.
    std::ofstream(path("locked.rar")) << "old";
    fs::permissions(path("locked.rar"), fs::perms::owner_read);
    BoxCatcher catcher;
    QTest::mouseClick(form_.Button2, Qt::LeftButton);

    ASSERT_EQ(catcher.boxes().size(), 1u);
    EXPECT_EQ(catcher.boxes()[0].kind, "ErrorBox");
    EXPECT_EQ(catcher.boxes()[0].text, "File access denied.");
    // The refusal must come before the existing file is emptied or replaced.
    EXPECT_EQ(readWholeFile(path("locked.rar")), "old");
    // Both buttons have to be usable again after the error, or the user could not retry.
    EXPECT_TRUE(form_.Button1->isEnabled() && form_.Button2->isEnabled());
}

TEST_F(Form1Test, extract_from_a_container_that_cannot_be_opened_ends_the_program)
{
    // In this style the child process runs the test again from its start, so it builds its own
    // window and does its own scan before it reaches the statement below.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    scan(ContainerBuilder().entry("first.rar", "data").entry("next", "n"));
    // Changed after the scan: the entry is still listed and selected, but the container that
    // "Extract" opens is gone.
    form_.Edit3->setText(QString::fromStdString(path("gone.001")));
    // The click has to end the process with code 1 and leave the message on stderr. If it returns,
    // the block exits with 0 and the expectation fails.
    EXPECT_EXIT(
        {
            BoxCatcher catcher(true);
            QTest::mouseClick(form_.Button2, Qt::LeftButton);
            std::fprintf(stderr, "the program went on\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "MessageBox: Yeah screw you too!");
    // The program ends without leaving an empty archive file behind.
    EXPECT_FALSE(fs::exists(path("first.rar")));
}

}
