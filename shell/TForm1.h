#pragma once
// The main window: its controls come from Form1.ui, its commands are the
// handlers below. Every handler runs its command through runGuarded, so an
// error it does not catch ends that command and shows the error box.

#include "RARArc/TRAR.h"
#include "shell/UnpackReport.h"
#include "ui_Form1.h"

#include <QWidget>

class TForm1 : public QWidget, public Ui::Form1 {
    Q_OBJECT
public:
    // The library is the one RAR1 unpacks through; tests may hand another.
    explicit TForm1(QWidget* parent = nullptr, RarLibrary& library = systemRarLibrary());

    TRAR* RAR1 = nullptr;

    // The unpack's progress handlers, bound to RAR1's events.
    void RAR1Extracting(QObject* Sender, RARHeaderData eFile);
    void RAR1Extract(QObject* Sender, RARHeaderData eFile, bool Result);
    int32_t RAR1ProcessData(QObject* Sender, unsigned char* Addr, int32_t BlockSize, int32_t Position);
    // Records each failure so that the unpack never reports one as success.
    void RAR1Error(QObject* Sender, int32_t Error);
    // Asks the user, unless the password given for this unpack still serves
    // or the user has given up asking for this unpack.
    void RAR1ReqPassword(QObject* Sender, RARHeaderData eFile, QByteArray& Password);

public slots:
    void Button1Click(QObject* Sender = nullptr);
    void ComboBox1Change(QObject* Sender = nullptr);
    void Button2Click(QObject* Sender = nullptr);
    void Button3Click(QObject* Sender = nullptr);

private:
    void ComboBox1TextEdited();
    void bindRAR1Events();
    bool unpackSelectedArchive(const QByteArray& archiveName);
    void letMessagesRun();
    QString passwordRequestText(const RARHeaderData& eFile, int32_t rejected) const;

    UnpackReport unpackReport_;
    bool passwordGivenUp_ = false; // "Cancel" in the password box, for this unpack
    // Files of 2 GiB and more are shown halved, so they fit the bar's range.
    int progressShift_ = 0;
};

// The one main window, created at start-up.
extern TForm1* Form1;
