#pragma once
// Answers the program's password boxes in tests as a user would: for each box
// that opens, the next answer is typed into its field and Enter pressed, or
// Esc pressed when the answers are used up or the answer is `cancel`. Each
// box's text is recorded.

#include "platform/PasswordBox.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <deque>

class PasswordTyper {
public:
    static inline const QString cancel = QStringLiteral("\x1b");

    explicit PasswordTyper(std::deque<QString> answers = {}) : answers_(std::move(answers))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] { answer(); });
        timer_.start(5);
    }

    const QStringList& texts() const { return texts_; }
    // Whether the field masked what was typed, in every box.
    bool alwaysMasked() const { return alwaysMasked_; }

private:
    void answer()
    {
        auto* box = qobject_cast<PasswordBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        texts_ << box->text();
        auto* field = box->findChild<QLineEdit*>("password");
        alwaysMasked_ = alwaysMasked_ && field->echoMode() == QLineEdit::Password;
        const QString next = answers_.empty() ? cancel : answers_.front();
        if (!answers_.empty())
            answers_.pop_front();
        if (next == cancel) {
            QTest::keyClick(field, Qt::Key_Escape);
            return;
        }
        QTest::keyClicks(field, next);
        QTest::keyClick(field, Qt::Key_Return);
    }

    std::deque<QString> answers_;
    QStringList texts_;
    bool alwaysMasked_ = true;
    QTimer timer_;
};
