#include "container/EntryTable.h"
#include "container/Scan.h"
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
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

class Form1Test : public WindowTest {
protected:
    void SetUp() override { form.show(); }

    void scan(const ContainerBuilder& container)
    {
        container.writeTo(path("games.001"));
        form.Edit3->setText(QString::fromStdString(path("games.001")));
        QTest::mouseClick(form.Button1, Qt::LeftButton);
    }

    QStringList items() const
    {
        QStringList all;
        for (int i = 0; i < form.ComboBox1->count(); ++i)
            all << form.ComboBox1->itemText(i);
        return all;
    }

    TForm1 form;
};

TEST_F(Form1Test, starts_with_every_control_as_designed)
{
    struct Control {
        const char* name;
        const char* kind;
        QRect geometry;
        QString text;
        bool enabled;
    };
    const Control controls[] = {
        {"Label1", "QLabel", {8, 36, 17, 13}, "Rar", true},
        {"Label2", "QLabel", {144, 36, 20, 13}, "Size", true},
        {"Label3", "QLabel", {268, 36, 22, 13}, "Start", true},
        {"Label4", "QLabel", {8, 12, 33, 13}, "Games", true},
        {"Bevel1", "TBevel", {0, 104, 389, 14}, {}, true},
        {"Label5", "QLabel", {123, 132, 13, 13}, "To", true},
        {"Button1", "QPushButton", {8, 84, 61, 21}, "Scan", true},
        {"ProgressBar1", "TProgressBar", {144, 88, 245, 12}, {}, true},
        {"ComboBox1", "QComboBox", {8, 52, 125, 21}, "", true},
        {"Edit1", "QLineEdit", {144, 52, 113, 21}, "", false},
        {"Edit2", "QLineEdit", {268, 52, 121, 21}, "", false},
        {"Button2", "QPushButton", {76, 84, 57, 21}, "Extract", false},
        {"Edit3", "QLineEdit", {56, 8, 333, 21}, "games.001", true},
        {"Button3", "QPushButton", {8, 128, 61, 21}, "UnRAR", true},
        {"EditTo", "QLineEdit", {140, 128, 249, 21}, defaultTargetFolder(), true},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.name);
        auto* widget = form.findChild<QWidget*>(c.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_STREQ(widget->metaObject()->className(), c.kind);
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            // A label takes its text's size from its designed left and top (its
            // right edge when it is right-aligned).
            const QRect fitted = label->geometry();
            EXPECT_EQ(fitted.size(), label->sizeHint());
            EXPECT_EQ(fitted.top(), c.geometry.top());
            if (label->alignment() & Qt::AlignRight)
                EXPECT_EQ(fitted.right(), c.geometry.right());
            else
                EXPECT_EQ(fitted.left(), c.geometry.left());
        } else {
            EXPECT_EQ(widget->geometry(), c.geometry);
        }
        EXPECT_EQ(widget->isEnabled(), c.enabled);
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            EXPECT_EQ(label->text(), c.text);
        } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
            EXPECT_EQ(button->text(), c.text);
        } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            EXPECT_EQ(edit->text(), c.text);
        }
    }
    ASSERT_NE(form.findChild<QObject*>("RAR1"), nullptr);
    EXPECT_EQ(form.windowTitle(), "Molbrin");
    EXPECT_EQ(form.size(), QSize(394, 161));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_FALSE(form.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(form.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(form.Edit1->isReadOnly() && form.Edit2->isReadOnly());
    EXPECT_TRUE(form.ComboBox1->isEditable());
    EXPECT_EQ(form.ComboBox1->currentIndex(), -1);
    EXPECT_EQ(form.ComboBox1->count(), 0);
    EXPECT_EQ(form.ProgressBar1->Min(), 0);
    EXPECT_EQ(form.ProgressBar1->Max(), 100);
    EXPECT_EQ(form.ProgressBar1->Position(), 0);
    EXPECT_EQ(form.ProgressBar1->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(form.Label5->alignment() & Qt::AlignRight);
    EXPECT_EQ(form.windowIcon().pixmap(32, 32).toImage().size(), QSize(32, 32));
}

// Run at the default resolution and, by CTest, once more at 120 dpi.
TEST_F(Form1Test, no_control_clips_its_text)
{
    const QByteArray expectedDpi = qgetenv("MOLBRIN_EXPECT_DPI");
    ASSERT_EQ(form.logicalDpiY(), expectedDpi.isEmpty() ? 96 : expectedDpi.toInt());
    for (QLabel* label : form.findChildren<QLabel*>()) {
        SCOPED_TRACE(label->objectName().toStdString());
        const QFontMetrics metrics(label->font());
        EXPECT_LE(metrics.horizontalAdvance(label->text()), label->contentsRect().width());
        EXPECT_LE(metrics.height(), label->contentsRect().height());
    }
    for (QPushButton* button : form.findChildren<QPushButton*>()) {
        SCOPED_TRACE(button->objectName().toStdString());
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect inside = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        const QFontMetrics metrics(button->font());
        EXPECT_LE(metrics.horizontalAdvance(button->text()), inside.width());
        EXPECT_LE(metrics.height(), inside.height());
    }
}

TEST_F(Form1Test, focus_order_follows_the_design)
{
    const QStringList expected
        = {"Button1", "ProgressBar1", "ComboBox1", "Edit1", "Edit2", "Button2", "Edit3", "Button3", "EditTo"};
    QStringList order;
    QWidget* widget = form.Button1;
    do {
        if (expected.contains(widget->objectName()) && !order.contains(widget->objectName()))
            order << widget->objectName();
        widget = widget->nextInFocusChain();
    } while (widget != form.Button1);
    EXPECT_EQ(order, expected);
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    EXPECT_EQ(QApplication::focusWidget(), form.Button1);
}

TEST_F(Form1Test, scan_lists_all_but_the_last_entry_and_shows_the_first)
{
    form.ComboBox1->setEditText("typed before");
    scan(ContainerBuilder().entry("first.rar", "12345").entry("second.rar", "xy").entry("third.rar", "z"));

    EXPECT_EQ(items(), (QStringList{"first.rar", "second.rar"}));
    EXPECT_EQ(form.ComboBox1->currentIndex(), 0);
    EXPECT_EQ(form.ComboBox1->currentText(), "first.rar");
    EXPECT_EQ(form.Edit1->text(), "5");
    EXPECT_EQ(form.Edit2->text(), "48");
    EXPECT_TRUE(form.Button2->isEnabled());
}

TEST_F(Form1Test, picking_another_entry_shows_its_numbers)
{
    scan(ContainerBuilder().entry("first.rar", "12345").entry("second.rar", "xy").entry("third.rar", "z"));
    form.ComboBox1->setFocus();
    QTest::keyClick(form.ComboBox1, Qt::Key_Down);
    EXPECT_EQ(form.ComboBox1->currentIndex(), 1);
    EXPECT_EQ(form.Edit1->text(), "2");
    EXPECT_EQ(form.Edit2->text(), "93");
}

TEST_F(Form1Test, typing_in_the_list_leaves_nothing_selected)
{
    scan(ContainerBuilder().entry("first.rar", "12345").entry("second.rar", "xy").entry("third.rar", "z"));
    QTest::keyClicks(form.ComboBox1->lineEdit(), "x");
    EXPECT_EQ(form.ComboBox1->currentIndex(), -1);
    EXPECT_EQ(form.ComboBox1->currentText(), "first.rarx");
    EXPECT_EQ(form.Edit1->text(), "");
    EXPECT_EQ(form.Edit2->text(), "");
}

TEST_F(Form1Test, scan_that_lists_nothing_clears_the_numbers_and_enables_extract)
{
    scan(ContainerBuilder().entry("first.rar", "12345").entry("second.rar", "xy").entry("third.rar", "z"));
    BoxCatcher catcher;
    scan(ContainerBuilder().entry("only.rar", "1"));
    EXPECT_EQ(rar_count, 0);
    EXPECT_TRUE(items().isEmpty());
    EXPECT_EQ(form.Edit1->text(), "");
    EXPECT_TRUE(form.Button2->isEnabled());
    QTest::mouseClick(form.Button2, Qt::LeftButton);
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
        for (const auto& box : catcher.boxes())
            EXPECT_EQ(box.kind, "MessageBox");
        ASSERT_EQ(form.ComboBox1->count(), maxListedEntries);
        EXPECT_EQ(form.ComboBox1->itemText(0), "1.rar");
        EXPECT_EQ(form.ComboBox1->itemText(maxListedEntries - 1), QString("%1.rar").arg(maxListedEntries));
        EXPECT_EQ(form.ComboBox1->currentIndex(), 0);
        EXPECT_EQ(form.Edit2->text(), "48");
        EXPECT_TRUE(form.Button2->isEnabled());
    }
}

TEST_F(Form1Test, failed_scan_shows_the_error_and_the_window_goes_on)
{
    scan(ContainerBuilder().entry("first.rar", "12345").entry("second.rar", "xy").entry("third.rar", "z"));
    BoxCatcher catcher;
    form.Edit3->setText(QString::fromStdString(path("missing.001")));
    QTest::mouseClick(form.Button1, Qt::LeftButton);

    ASSERT_EQ(catcher.boxes().size(), 1u);
    EXPECT_EQ(catcher.boxes()[0].kind, "ErrorBox");
    EXPECT_EQ(catcher.boxes()[0].text, "File not found.");
    EXPECT_TRUE(items().isEmpty());
    EXPECT_EQ(form.Edit1->text(), "5"); // the display is left as it was

    form.Edit3->setText(QString::fromStdString(path("games.001")));
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    EXPECT_EQ(items().size(), 2);
}

TEST_F(Form1Test, extract_copies_the_selected_archive_and_reports_it)
{
    const std::string data(5000, 'r');
    scan(ContainerBuilder().entry("first.rar", data).entry("next", "n"));
    BoxCatcher catcher;
    QTest::mouseClick(form.Button2, Qt::LeftButton);

    EXPECT_EQ(readWholeFile(path("first.rar")), data);
    ASSERT_EQ(catcher.boxes().size(), 1u);
    EXPECT_EQ(catcher.boxes()[0].kind, "MessageBox");
    EXPECT_EQ(catcher.boxes()[0].text, "first.rar");
    EXPECT_EQ(form.ProgressBar1->Max(), 3);
    EXPECT_EQ(form.ProgressBar1->Position(), 0);
}

TEST_F(Form1Test, failed_extract_shows_the_error_and_keeps_the_old_file)
{
    scan(ContainerBuilder().entry("locked.rar", "new").entry("next", "n"));
    std::ofstream(path("locked.rar")) << "old";
    fs::permissions(path("locked.rar"), fs::perms::owner_read);
    BoxCatcher catcher;
    QTest::mouseClick(form.Button2, Qt::LeftButton);

    ASSERT_EQ(catcher.boxes().size(), 1u);
    EXPECT_EQ(catcher.boxes()[0].kind, "ErrorBox");
    EXPECT_EQ(catcher.boxes()[0].text, "File access denied.");
    EXPECT_EQ(readWholeFile(path("locked.rar")), "old");
    EXPECT_TRUE(form.Button1->isEnabled() && form.Button2->isEnabled());
}

TEST_F(Form1Test, extract_from_a_container_that_cannot_be_opened_ends_the_program)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    scan(ContainerBuilder().entry("first.rar", "data").entry("next", "n"));
    form.Edit3->setText(QString::fromStdString(path("gone.001")));
    EXPECT_EXIT(
        {
            BoxCatcher catcher(true);
            QTest::mouseClick(form.Button2, Qt::LeftButton);
            std::fprintf(stderr, "the program went on\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "MessageBox: Yeah screw you too!");
    EXPECT_FALSE(fs::exists(path("first.rar")));
}

TEST_F(Form1Test, closing_the_window_ends_the_program_with_code_0)
{
    QTimer::singleShot(0, &form, &QWidget::close);
    EXPECT_EQ(QApplication::exec(), 0);
}

}
