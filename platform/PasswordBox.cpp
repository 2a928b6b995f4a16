/*
 * AskPassword runs the whole exchange: it empties the caller's buffer, shows the dialog modally
 * and takes the text only if the dialog was accepted. Taking the text converts it to local 8-bit
 * bytes, wipes the intermediate string and resets the field, so a second call yields an empty
 * result. The destructor takes it once more, which also clears the field after a cancel.
 */
#include "platform/PasswordBox.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

void wipeText(QString& text)
{
    // Overwriting has to come first: after clear() the length is zero and fill() would have
    // nothing to write.
    text.fill(QChar(0));
    text.clear();
}

}

PasswordBox::PasswordBox(const QString& text)
{
    setObjectName("PasswordBox");
    setWindowTitle(QGuiApplication::applicationDisplayName());
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);

    text_ = new QLabel(this);
    text_->setObjectName("text");
    // Markup characters in the text, such as "<b>", appear literally instead of being read as rich
    // text.
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    text_->setText(text);
    if (auto* screen = QGuiApplication::primaryScreen())
        text_->setMaximumWidth(screen->geometry().width() / 2);

    password_ = new QLineEdit(this);
    password_->setObjectName("password");
    password_->setEchoMode(QLineEdit::Password);
    password_->setAccessibleName(tr("Password"));
    text_->setBuddy(password_);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(tr("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName("ok");
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName("cancel");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
    layout->addWidget(password_);
    layout->addWidget(buttons);
    // Keeps the dialog at its layout's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    password_->setFocus();
}

PasswordBox::~PasswordBox()
{
    takePassword();
}

QString PasswordBox::text() const
{
    return text_->text();
}

QByteArray PasswordBox::takePassword()
{
    QString typed = password_->text();
    QByteArray password = typed.toLocal8Bit();
    wipeText(typed);
    // Setting the text, unlike clear(), also drops the field's undo history.
    // The field's own buffers are Qt's and are given back unwiped.
    password_->setText(QString());
    return password;
}

void PasswordBox::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A 300x120 box on a 1920x1080 screen at the origin: centre (959, 539) minus (150, 60) puts
    // its corner at (809, 479).
    if (auto* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - QPoint(width() / 2, height() / 2));
}

bool AskPassword(const QString& text, QByteArray& Password)
{
    wipePassword(Password);
    PasswordBox box(text);
    // Esc and the window's close button also end here as a rejection.
    if (box.exec() != QDialog::Accepted)
        return false;
    Password = box.takePassword();
    return true;
}

void wipePassword(QByteArray& password)
{
    password.fill('\0');
    password.clear();
}
