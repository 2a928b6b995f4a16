#pragma once
// What went wrong in one unpack, gathered from the component's error events,
// and the sentence the window shows for it instead of "Done!".

#include <QString>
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
    void error(int32_t code);

    bool hasFailures() const { return !openErrors_.empty() || !archiveErrors_.empty() || !fileErrors_.empty(); }

    // A plain account of what failed, naming the archive and each failed file.
    QString failureText(const QString& archiveName) const;

    // The reason a code stands for, as a phrase ("the data is damaged").
    static QString reason(int32_t code);

private:
    struct FileError {
        QString fileName;
        int32_t code;
        bool continued;
        bool encrypted;
    };
    static QString fileReason(const FileError& failed);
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
