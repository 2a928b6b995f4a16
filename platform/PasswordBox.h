#pragma once
// The box that asks the user for a password: modal, captioned with the
// application's title, at the centre of the screen like the message box, with
// the text that says what needs the password, a masked field, and "OK" and
// "Cancel" buttons that Enter and Esc press.
//
// The typed text is handed over once and then cleared from the field; the
// box keeps no copy.

#include <QByteArray>
#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;

class PasswordBox : public QDialog {
    Q_OBJECT
public:
    explicit PasswordBox(const QString& text);
    ~PasswordBox() override;

    QString text() const;
    // The typed password in the system's 8-bit text; the field is empty
    // afterwards.
    QByteArray takePassword();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* text_;
    QLineEdit* password_;
};

// Shows the box; true with Password set when the user pressed "OK", false
// with Password empty for "Cancel". The previous text of Password is wiped.
bool AskPassword(const QString& text, QByteArray& Password);

// Overwrites the bytes before they are given back, then empties the text.
void wipePassword(QByteArray& password);
