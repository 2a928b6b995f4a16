// The "UnRAR" command: unpacks the selected archive into the "To" folder
// through RAR1, moving the bar for each file and keeping the window painted.
#include "container/EntryTable.h"
#include "platform/MessageBox.h"
#include "platform/PasswordBox.h"
#include "platform/Paths.h"
#include "shell/TForm1.h"

#include <QCoreApplication>
#include <QStringList>
#include <array>

namespace {

// No second command may start while an unpack lets window messages run:
// the commands are disabled for its length and given back their state after.
class CommandsDisabled {
public:
    explicit CommandsDisabled(TForm1& form)
        : buttons_{form.Button1, form.Button2, form.Button3}, wasEnabled_{form.Button1->isEnabled(),
                                                                  form.Button2->isEnabled(), form.Button3->isEnabled()}
    {
        for (auto* button : buttons_)
            button->setEnabled(false);
    }
    ~CommandsDisabled()
    {
        for (size_t i = 0; i < buttons_.size(); ++i)
            buttons_[i]->setEnabled(wasEnabled_[i]);
    }

private:
    std::array<QPushButton*, 3> buttons_;
    std::array<bool, 3> wasEnabled_;
};

// Entry names come from the library in UTF-8 (the form of RAR 5 names and of RAR 3.x Unicode
// names); the archive's own name stays the system's 8-bit text.
QString headerFileName(const RARHeaderData& header)
{
    return QString::fromUtf8(
        header.FileName, static_cast<qsizetype>(qstrnlen(header.FileName, sizeof header.FileName)));
}

}

void TForm1::bindRAR1Events()
{
    using namespace std::placeholders;
    RAR1->setOnExtracting(std::bind(&TForm1::RAR1Extracting, this, _1, _2));
    RAR1->setOnProcessData(std::bind(&TForm1::RAR1ProcessData, this, _1, _2, _3, _4));
    RAR1->setOnExtract(std::bind(&TForm1::RAR1Extract, this, _1, _2, _3));
    RAR1->setOnError(std::bind(&TForm1::RAR1Error, this, _1, _2));
    RAR1->setOnReqPassword(std::bind(&TForm1::RAR1ReqPassword, this, _1, _2, _3));
}

void TForm1::Button3Click(QObject*)
{
    runGuarded([this] {
        const rar_record* entry = listedEntry(ComboBox1->currentIndex() + 1);
        const QByteArray archiveName = entry ? QByteArray::fromStdString(storedNameToPath(entry->name)) : QByteArray();
        const bool succeeded = unpackSelectedArchive(archiveName);
        // The bar is painted at the display's pace: the box stands over its final state.
        ProgressBar1->showNow();
        ShowMessage(succeeded ? QString("Done!")
                              : unpackReport_.failureText(QString::fromLocal8Bit(archiveName), EditTo->text()));
        ProgressBar1->setPosition(0);
        ProgressBar1->showNow();
    });
}

bool TForm1::unpackSelectedArchive(const QByteArray& archiveName)
{
    RAR1->setArchiveName(archiveName);
    RAR1->setTargetDir(QByteArray::fromStdString(typedTextToPath(EditTo->text())));
    unpackReport_.clear();
    passwordGivenUp_ = false;
    CommandsDisabled busy(*this);
    const bool extracted = RAR1->Extract();
    return extracted && !unpackReport_.hasFailures();
}

void TForm1::RAR1Extracting(QObject*, RARHeaderData eFile)
{
    // The bar's range is signed 32-bit: a size of 2 GiB or more is halved,
    // and so is every position of that file.
    progressShift_ = eFile.UnpSize > static_cast<unsigned>(INT32_MAX) ? 1 : 0;
    ProgressBar1->setMin(0);
    ProgressBar1->setPosition(0);
    ProgressBar1->setMax(static_cast<int32_t>(eFile.UnpSize >> progressShift_));
    letMessagesRun();
}

int32_t TForm1::RAR1ProcessData(QObject*, unsigned char*, int32_t BlockSize, int32_t Position)
{
    // Position counts the file's bytes modulo 2^32, so read it unsigned.
    ProgressBar1->setPosition(static_cast<int32_t>(static_cast<uint32_t>(Position) >> progressShift_));
    letMessagesRun();
    // An empty block comes while the library derives a key, which may take
    // seconds for each file: once the window is closed, the unpack ends after
    // this file rather than after every derivation still to come.
    if (BlockSize == 0 && !isVisible())
        RAR1->setStop(true);
    return 1;
}

// Called for every file and every block, so thousands of times a second for small files: the bar
// paints only when a frame has passed, and the messages waiting (input, painting, the close
// request) are handled each time.
void TForm1::letMessagesRun()
{
    ProgressBar1->showIfDue();
    QCoreApplication::processEvents();
}

void TForm1::RAR1Extract(QObject*, RARHeaderData eFile, bool Result)
{
    unpackReport_.fileFinished(
        headerFileName(eFile), Result, (eFile.Flags & RHDF_SPLITBEFORE) != 0, (eFile.Flags & RHDF_ENCRYPTED) != 0);
}

void TForm1::RAR1ReqPassword(QObject*, RARHeaderData eFile, QByteArray& Password)
{
    const int32_t rejected = RAR1->PasswordRejected();
    if (passwordGivenUp_) {
        wipePassword(Password);
        return;
    }
    if (!Password.isEmpty() && rejected == 0)
        return;
    if (!AskPassword(passwordRequestText(eFile, rejected), Password))
        passwordGivenUp_ = true;
}

// What needs the password, and why it is asked again.
QString TForm1::passwordRequestText(const RARHeaderData& eFile, int32_t rejected) const
{
    const QString archive = QString::fromLocal8Bit(RAR1->ArchiveName());
    const QString file = headerFileName(eFile);
    QStringList lines;
    if (rejected == ERAR_BAD_PASSWORD)
        lines << "The password was wrong.";
    else if (rejected != 0)
        lines << "The password was wrong, or the file is damaged.";
    if (file.isEmpty())
        lines << QString("The archive \"%1\" is protected by a password.").arg(archive);
    else
        lines << QString("The file \"%1\" in the archive \"%2\" is encrypted.").arg(file, archive);
    lines << "Enter the password:";
    return lines.join('\n');
}

void TForm1::RAR1Error(QObject*, int32_t Error)
{
    unpackReport_.error(Error, RAR1->FailureCause(), RAR1->EndsAtThisFile());
}
