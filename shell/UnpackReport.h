#pragma once
// What went wrong in one unpack, gathered from the component's error events,
// and the sentence the window shows for it instead of "Done!".

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

class UnpackReport {
public:
    void clear();

    // A file's outcome, as the component reports it right before the error
    // code that belongs to that file. `continued` says that the file begins
    // in a volume before the one the archive was opened at; `encrypted` that
    // it needed a password.
    void fileFinished(const QString& fileName, bool succeeded, bool continued = false, bool encrypted = false);

    // An error code: it belongs to the file that just failed, or else to the
    // archive as a whole (it could not be opened, or a header is broken).
    // For a file, `cause` is the library's RAR_CAUSE_* and `endsUnpack` says
    // that the unpack stopped at it.
    void error(int32_t code, int32_t cause = 0, bool endsUnpack = false);

    bool hasFailures() const { return !openErrors_.empty() || !archiveErrors_.empty() || !fileErrors_.empty(); }

    // A plain account of what failed, naming the archive and each failed file;
    // a reason that concerns the destination folder as a whole is said once,
    // naming `destination`.
    QString failureText(const QString& archiveName, const QString& destination = QString()) const;

    // The reason a code stands for, as a phrase ("the data is damaged").
    static QString reason(int32_t code);

private:
    struct FileError {
        QString fileName;
        int32_t code;
        bool continued;
        bool encrypted;
        int32_t cause;
        bool endsUnpack;
    };
    static QString fileReason(const FileError& failed);
    static QString causeText(int32_t cause);
    static QString destinationReason(int32_t cause);
    QStringList destinationLines(const QString& destination) const;
    static QString archiveReason(int32_t code);

    QString failedFile_;
    bool failedFileContinued_ = false;
    bool failedFileEncrypted_ = false;
    bool fileFailurePending_ = false;
    bool anyFileFinished_ = false;
    std::vector<int32_t> openErrors_;    // before any file: the archive could not be opened
    std::vector<int32_t> archiveErrors_; // after files: the archive breaks off
    std::vector<FileError> fileErrors_;
};
