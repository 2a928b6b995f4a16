#pragma once
// Answers the program's modal boxes in tests: each box that opens is recorded
// (its kind and text) and closed with its OK button, so the handler that
// opened it goes on as after a user's click.

#include "platform/MessageBox.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <vector>

struct SeenBox {
    QString kind; // "MessageBox" or "ErrorBox"
    QString text;
    QString detail;
};

class BoxCatcher {
public:
    // With echo, each text is also written to standard error, for tests that
    // watch a child process which ends right after its box.
    explicit BoxCatcher(bool echo = false) : echo_(echo)
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] { answer(); });
        timer_.start(5);
    }

    const std::vector<SeenBox>& boxes() const { return boxes_; }

    QStringList texts() const
    {
        QStringList all;
        for (const auto& box : boxes_)
            all << box.text;
        return all;
    }

private:
    void answer()
    {
        auto* box = qobject_cast<MolbrinBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        auto* detail = box->findChild<QLabel*>("detail");
        boxes_.push_back({box->objectName(), box->text(), detail ? detail->text() : QString()});
        if (echo_)
            std::fprintf(stderr, "%s: %s\n", qPrintable(box->objectName()), qPrintable(box->text()));
        box->findChild<QPushButton*>("ok")->click();
    }

    bool echo_;
    QTimer timer_;
    std::vector<SeenBox> boxes_;
};
