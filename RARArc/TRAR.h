// TRAR unpacks the files of one RAR archive into a folder through the UnRAR
// library, and reports what happens through its events.
//
// The library's callbacks carry no user data, so they find the running
// component through CurrentRAR: only one Extract may run at a time in the
// whole program, and no event handler may start another one. Setting Stop is
// the way to end a running extraction; it takes effect at the next file.
//
// OnProcessData may also come with BlockSize 0 and Position unchanged, while
// the library works on something long before the file's data (a key
// derivation that takes seconds): its handler may let the window run.
//
// Passwords: with OnReqPassword unassigned, no password reaches the library.
// With it assigned, the handler is asked
// - for each encrypted file, before it is unpacked, with Password holding the
//   text given for the previous one in the same Extract (empty at first);
// - when the archive's headers are encrypted, while the archive is opened:
//   eFile then holds only ArcName and the RHDF_ENCRYPTED flag (FileName is
//   empty), and the password given there also serves the files;
// - again, with PasswordRejected() nonzero and Password still holding the
//   refused text, when the library refused it (24; 12 for a file, where a
//   wrong password and damaged data look alike). The same file, or the
//   headers, are then tried again with the new text, after the archive is
//   reopened and the files before it are skipped, not unpacked again.
// Leaving Password empty gives up: for a file, that file fails and the files
// after it are still unpacked; for the headers, the open fails.
// The component keeps no password past the end of Extract and wipes its
// copies then.
#pragma once

#include "RARArc/RarLibrary.h"
#include "platform/StringList.h"

#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <functional>

// The archive comment as the library writes it: NUL-terminated 8-bit text.
struct TComment {
    int32_t Length;
    char Buffer[65536];
};

class TRAR;

using TProcessDataProcN
    = std::function<int32_t(QObject* Sender, unsigned char* Addr, int32_t BlockSize, int32_t Position)>;
using TChangeVolProcN = std::function<int32_t(QObject* Sender, char* ArcName, int32_t Mode)>;
using TErrorProc = std::function<void(QObject* Sender, int32_t Error)>;
using TCommentProc = std::function<void(QObject* Sender, TComment Comment)>;
using TListFileProc = std::function<void(QObject* Sender, RARHeaderData ListedFile)>;
using TFileBeingExtracted = std::function<void(QObject* Sender, RARHeaderData eFile)>;
using TFileExtracted = std::function<void(QObject* Sender, RARHeaderData eFile, bool Result)>;
using TFileBeingTested = std::function<void(QObject* Sender, RARHeaderData eFile)>;
using TFileTested = std::function<void(QObject* Sender, RARHeaderData eFile, bool Result)>;
using TReqPassword = std::function<void(QObject* Sender, RARHeaderData eFile, QByteArray& Password)>;

// The component that last started an extraction; it stays set after the
// call returns.
extern TRAR* CurrentRAR;

// Handed to the library by Extract; each raises the matching event of
// CurrentRAR and returns the handler's answer to the library.
int VolumeChangeCallback(char* ArcName, int Mode);
int ProcessDataCallback(unsigned char* Addr, int Size);

class TRAR : public QObject {
    Q_OBJECT
    Q_PROPERTY(QByteArray ArchiveName READ ArchiveName WRITE setArchiveName)
    Q_PROPERTY(TStringList* FilesToExtract READ FilesToExtract WRITE setFilesToExtract)
    Q_PROPERTY(TStringList* FilesToTest READ FilesToTest WRITE setFilesToTest)
    Q_PROPERTY(QByteArray TargetDir READ TargetDir WRITE setTargetDir)
    Q_PROPERTY(bool Stop READ Stop WRITE setStop)
    Q_PROPERTY(TProcessDataProcN OnProcessData READ OnProcessData WRITE setOnProcessData)
    Q_PROPERTY(TChangeVolProcN OnVolumeChange READ OnVolumeChange WRITE setOnVolumeChange)
    Q_PROPERTY(TErrorProc OnError READ OnError WRITE setOnError)
    Q_PROPERTY(TCommentProc OnComment READ OnComment WRITE setOnComment)
    Q_PROPERTY(TListFileProc OnListFile READ OnListFile WRITE setOnListFile)
    Q_PROPERTY(TFileBeingExtracted OnExtracting READ OnExtracting WRITE setOnExtracting)
    Q_PROPERTY(TFileExtracted OnExtract READ OnExtract WRITE setOnExtract)
    Q_PROPERTY(TFileBeingTested OnTesting READ OnTesting WRITE setOnTesting)
    Q_PROPERTY(TFileTested OnTested READ OnTested WRITE setOnTested)
    Q_PROPERTY(TReqPassword OnReqPassword READ OnReqPassword WRITE setOnReqPassword)

public:
    // The owner destroys the component with itself. Library is the UnRAR
    // library to use; it must outlive the component.
    explicit TRAR(QObject* Owner, RarLibrary& Library = systemRarLibrary());

    // Runs the whole archive, from opening to closing it. False once an
    // error has been reported for the archive name, the open, the skipping
    // or unpacking of a file, or a header read that ended with anything but
    // the end of the archive.
    bool Extract();

    QByteArray ArchiveName() const { return archiveName_; }
    void setArchiveName(const QByteArray& Value) { archiveName_ = Value; }

    // Reading yields the component's own list, which may be filled
    // directly; writing copies the items of Value into it (null empties it).
    TStringList* FilesToExtract() { return &filesToExtract_; }
    void setFilesToExtract(TStringList* Value) { assignList(filesToExtract_, Value); }
    // Kept for its users; no operation of the component reads it.
    TStringList* FilesToTest() { return &filesToTest_; }
    void setFilesToTest(TStringList* Value) { assignList(filesToTest_, Value); }

    // Empty means that no destination path goes to the library.
    QByteArray TargetDir() const { return targetDir_; }
    void setTargetDir(const QByteArray& Value) { targetDir_ = Value; }

    bool Stop() const { return stop_; }
    void setStop(bool Value) { stop_ = Value; }

    // Bytes of the current file handed over by the library so far.
    int32_t Total() const { return total_; }

    // While OnReqPassword asks again: the code with which the library refused
    // the last password; 0 on a first request.
    int32_t PasswordRejected() const { return passwordRejected_; }

    // While OnError is raised for a file: the library's RAR_CAUSE_* for the
    // failure (what the system said: the disk is full, no permission, ...),
    // and whether the extraction ends at this file, leaving any files after
    // it unread. RAR_CAUSE_NONE and false at any other time.
    int32_t FailureCause() const { return failureCause_; }
    bool EndsAtThisFile() const { return endsAtThisFile_; }

    TProcessDataProcN OnProcessData() const { return onProcessData_; }
    void setOnProcessData(const TProcessDataProcN& Value) { onProcessData_ = Value; }
    TChangeVolProcN OnVolumeChange() const { return onVolumeChange_; }
    void setOnVolumeChange(const TChangeVolProcN& Value) { onVolumeChange_ = Value; }
    TErrorProc OnError() const { return onError_; }
    void setOnError(const TErrorProc& Value) { onError_ = Value; }
    TCommentProc OnComment() const { return onComment_; }
    void setOnComment(const TCommentProc& Value) { onComment_ = Value; }
    // Published for its users; extraction never raises it.
    TListFileProc OnListFile() const { return onListFile_; }
    void setOnListFile(const TListFileProc& Value) { onListFile_ = Value; }
    TFileBeingExtracted OnExtracting() const { return onExtracting_; }
    void setOnExtracting(const TFileBeingExtracted& Value) { onExtracting_ = Value; }
    TFileExtracted OnExtract() const { return onExtract_; }
    void setOnExtract(const TFileExtracted& Value) { onExtract_ = Value; }
    // Published for its users; extraction never raises them.
    TFileBeingTested OnTesting() const { return onTesting_; }
    void setOnTesting(const TFileBeingTested& Value) { onTesting_ = Value; }
    TFileTested OnTested() const { return onTested_; }
    void setOnTested(const TFileTested& Value) { onTested_ = Value; }
    TReqPassword OnReqPassword() const { return onReqPassword_; }
    void setOnReqPassword(const TReqPassword& Value) { onReqPassword_ = Value; }

private:
    friend int VolumeChangeCallback(char* ArcName, int Mode);
    friend int ProcessDataCallback(unsigned char* Addr, int Size);
    struct Run;
    static int LibraryCallback(unsigned int Message, LPARAM UserData, LPARAM First, LPARAM Second);

    static void assignList(TStringList& Target, const TStringList* Source);

    void openArchive(Run& run);
    void openWithPasswords(Run& run);
    int answerHeaderPassword(Run& run, char* Buffer, size_t Size);
    void registerCallbacks(Run& run);
    bool retriesPassword(const Run& run, int Code) const;
    bool reopenAtCurrentFile(Run& run);
    bool costsOnlyTheFile(const Run& run, int Code) const;
    bool extractFiles(Run& run);
    bool isFiltered(const QByteArray& Name) const;
    bool skipFile(Run& run);
    bool extractFile(Run& run);
    void askPassword(Run& run);
    bool finishAfterHeaderFailure(Run& run, int Code);
    void raiseError(int32_t Code);

    QByteArray archiveName_;
    TStringList filesToExtract_;
    TStringList filesToTest_;
    QByteArray targetDir_;
    bool stop_ = false;
    TProcessDataProcN onProcessData_;
    TChangeVolProcN onVolumeChange_;
    TErrorProc onError_;
    TCommentProc onComment_;
    TListFileProc onListFile_;
    TFileBeingExtracted onExtracting_;
    TFileExtracted onExtract_;
    TFileBeingTested onTesting_;
    TFileTested onTested_;
    TReqPassword onReqPassword_;
    int32_t total_ = 0;
    int32_t passwordRejected_ = 0;
    int32_t failureCause_ = 0;
    bool endsAtThisFile_ = false;

    RarLibrary* library_;
};
