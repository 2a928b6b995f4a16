#include "shell/TForm1.h"

#include <QLabel>

#include "container/CopyOut.h"
#include "container/EntryListModel.h"
#include "container/EntryTable.h"
#include "container/Scan.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"

#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListView>

TForm1* Form1 = nullptr;

// The icon lives in this library's resources, which a static link would
// otherwise drop.
static QIcon programIcon()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(molbrin);
        return true;
    }();
    (void)registered;
    return QIcon(":/molbrin.png");
}

namespace {

// The window is designed for "MS Sans Serif" at 8 points; where it is missing,
// a font of close width keeps the captions inside their designed sizes.
void substituteDesignFont()
{
    QFont::insertSubstitutions(
        "MS Sans Serif", {"Microsoft Sans Serif", "Liberation Sans", "Arial", "DejaVu Sans Condensed", "Helvetica"});
}

// Labels take the size of their text, as the design's toolkit sizes them:
// from their given left and top, or for a right-aligned label from its right
// edge, so that no font or resolution clips their text.
void sizeLabelsToText(QWidget& form)
{
    for (QLabel* label : form.findChildren<QLabel*>()) {
        const QRect designed = label->geometry();
        const QSize fitted = label->sizeHint();
        const int left
            = (label->alignment() & Qt::AlignRight) ? designed.right() + 1 - fitted.width() : designed.left();
        label->setGeometry(left, designed.top(), fitted.width(), fitted.height());
    }
}

// Removing the items must not take the text the user sees with them.
void clearItemsKeepingText(QComboBox& list)
{
    const QString text = list.currentText();
    list.clear();
    list.setEditText(text);
}

}

TForm1::TForm1(QWidget* parent, RarLibrary& library) : QWidget(parent)
{
    substituteDesignFont();
    setupUi(this);
    sizeLabelsToText(*this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowCloseButtonHint);
    setFixedSize(394, 161);
    move(261, 189);
    setWindowIcon(programIcon());
    EditTo->setText(defaultTargetFolder());

    // The list's change event also follows the user's typing; changes the
    // code makes to the text raise no event, just as a pick made by the code
    // raises none.
    // The list shows the entry table itself, up to 100,000 names; its rows all have one height,
    // so the drop-down need not measure each to open.
    ComboBox1->setModel(new EntryListModel(ComboBox1));
    if (auto* view = qobject_cast<QListView*>(ComboBox1->view()))
        view->setUniformItemSizes(true);
    ComboBox1->setCompleter(nullptr);
    connect(ComboBox1->lineEdit(), &QLineEdit::textEdited, this, &TForm1::ComboBox1TextEdited);

    RAR1 = new TRAR(this, library);
    RAR1->setObjectName("RAR1");
    bindRAR1Events();
    Button1->setFocus();
}

void TForm1::Button1Click(QObject*)
{
    runGuarded([this] {
        clearItemsKeepingText(*ComboBox1);
        const ScanOutcome outcome = ScanContainer(typedTextToPath(Edit3->text()));
        FillComboBox(*ComboBox1);
        ComboBox1Change(ComboBox1);
        Button2->setEnabled(true);
        // Said once the list is filled, so the box stands over what was listed.
        if (outcome == ScanOutcome::Capped)
            ShowMessage(QString::fromStdString(cappedScanText()));
    });
}

void TForm1::ComboBox1Change(QObject*)
{
    const rar_record* entry = listedEntry(ComboBox1->currentIndex() + 1);
    Edit1->setText(entry ? QString::number(entry->size) : QString());
    Edit2->setText(entry ? QString::number(entry->start) : QString());
}

// Typing in the list's text field leaves no item selected.
void TForm1::ComboBox1TextEdited()
{
    QLineEdit* field = ComboBox1->lineEdit();
    const QString text = field->text();
    const int cursor = field->cursorPosition();
    ComboBox1->setCurrentIndex(-1);
    field->setText(text);
    field->setCursorPosition(cursor);
    ComboBox1Change(ComboBox1);
}

void TForm1::Button2Click(QObject*)
{
    runGuarded([this] {
        const int position = ComboBox1->currentIndex();
        if (position >= 0)
            WriteRarFile(position + 1, Edit3->text(), *ProgressBar1);
    });
}
