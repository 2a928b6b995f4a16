/*
 * Builds modal boxes with a text, an optional detail below it and an OK button, and runs them
 * until they are closed. An error box differs by its icon and by the full stop its message may
 * gain. runGuarded ties them to commands: an exception derived from std::exception ends the
 * command and is shown as an error box.
 */
#include "platform/MessageBox.h"

#include "platform/InOutError.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Null when Qt has no screen, so callers test it before using its geometry.
QScreen* boxScreen()
{
    return QGuiApplication::primaryScreen();
}

QLabel* makeTextLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName("text");
    // Markup characters in a message or file name appear as typed instead of being read as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    const QString shown = text.left(text.indexOf(QChar(0))); // all of it when there is no NUL
    label->setText(shown);
    if (auto* screen = boxScreen()) {
        // Left to itself, a wrapping label narrows a one-line text of more than about twenty
        // characters to look compact, breaking it wherever it may (a file name at its dot). The
        // text's own width, up to half the screen, keeps each line whole where it fits.
        const int widest = screen->geometry().width() / 2;
        int natural = 0;
        for (const QString& line : shown.split('\n'))
            natural = std::max(natural, label->fontMetrics().horizontalAdvance(line) + 1);
        // On a screen 1920 wide the limit is 960: a line needing 300 sets the minimum to 300,
        // while one needing 1500 is held to 960 and wraps.
        label->setMinimumWidth(std::min(natural, widest));
        label->setMaximumWidth(widest);
    }
    return label;
}

}

MolbrinBox::MolbrinBox(Kind kind, const QString& text, const QString& detail)
{
    setObjectName(kind == Kind::Error ? "ErrorBox" : "MessageBox");
    setWindowTitle(QGuiApplication::applicationDisplayName());
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);

    auto* row = new QHBoxLayout;
    if (kind == Kind::Error) {
        auto* icon = new QLabel(this);
        icon->setObjectName("icon");
        icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
        row->addWidget(icon, 0, Qt::AlignTop);
    }
    auto* texts = new QVBoxLayout;
    text_ = makeTextLabel(text, this);
    texts->addWidget(text_);
    if (!detail.isEmpty()) {
        auto* detailLabel = makeTextLabel(detail, this);
        // Replaces the name "text" that makeTextLabel gave, so the two labels can be told apart by
        // object name.
        detailLabel->setObjectName("detail");
        texts->addWidget(detailLabel);
    }
    row->addLayout(texts);

    auto* ok = new QPushButton(tr("OK"), this);
    ok->setObjectName("ok");
    ok->setDefault(true);
    ok->setAutoDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(ok, 0, Qt::AlignHCenter);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Gives the text as shown, cut at the first NUL.
QString MolbrinBox::text() const
{
    return text_->text();
}

void MolbrinBox::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Centring needs the box's final width and height, which the layout has set by the time it is
    // shown.
    if (auto* screen = boxScreen())
        move(screen->geometry().center() - QPoint(width() / 2, height() / 2));
}

void ShowMessage(const QString& text)
{
    MolbrinBox box(MolbrinBox::Kind::Message, text);
    box.exec();
}

QString withFullStop(const QString& message)
{
    // Compares character codes: letters and digits lie above the full stop, so "Disk full" gains
    // one, while a message ending in ")" or "!" stays as it is.
    if (!message.isEmpty() && message.back() > QChar('.'))
        return message + '.';
    return message;
}

void ShowErrorBox(const QString& message, const QString& detail)
{
    MolbrinBox box(MolbrinBox::Kind::Error, withFullStop(message), detail);
    box.exec();
}

// An exception not derived from std::exception passes through to the caller.
void runGuarded(const std::function<void()>& command)
{
    try {
        command();
    } catch (const EInOutError& error) {
        // EInOutError derives from std::exception, so its handler must come first or the file name
        // would be lost.
        const QString file = QString::fromLocal8Bit(error.fileName());
        ShowErrorBox(QString::fromLocal8Bit(error.what()), file.isEmpty() ? QString() : "File: " + file);
    } catch (const std::exception& error) {
        ShowErrorBox(QString::fromLocal8Bit(error.what()));
    }
}
