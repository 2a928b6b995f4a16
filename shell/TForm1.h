#pragma once
// The main window: its controls come from Form1.ui, its commands are the
// handlers below. Every handler runs its command through runGuarded, so an
// error it does not catch ends that command and shows the error box.

#include "ui_Form1.h"

#include <QWidget>

class TForm1 : public QWidget, public Ui::Form1 {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);

    QObject* RAR1 = nullptr;

public slots:
    void Button1Click(QObject* Sender = nullptr);
    void ComboBox1Change(QObject* Sender = nullptr);
    void Button2Click(QObject* Sender = nullptr);
    void Button3Click(QObject* Sender = nullptr);

private:
    void ComboBox1TextEdited();
};

// The one main window, created at start-up.
extern TForm1* Form1;
