#pragma once
// The two boxes through which the program speaks to the user, and the one
// mechanism by which a command's uncaught error reaches the error box.
//
// Both boxes are modal, captioned with the application's title, wrap their text
// at half the screen's width, stand at the centre of the screen and have one
// "OK" button that Enter and Esc press too. The message box has no icon; the
// error box has the error icon.

#include <QDialog>
#include <QString>
#include <functional>

class QLabel;

class MolbrinBox : public QDialog {
    Q_OBJECT
public:
    enum class Kind { Message, Error };
    MolbrinBox(Kind kind, const QString& text, const QString& detail = {});

    QString text() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* text_;
};

// Shows text (up to its first NUL) and waits until the user closes the box.
void ShowMessage(const QString& text);

// Shows an error's message with the full-stop rule applied; the detail, when
// given, names the file the error concerns.
void ShowErrorBox(const QString& message, const QString& detail = {});

// A full stop is added when the text is not empty and its last character sorts
// after the full stop.
QString withFullStop(const QString& message);

// Runs one command. An error that escapes it ends the command where it was
// raised and is shown in the error box; the caller goes on as before.
void runGuarded(const std::function<void()>& command);
