#include "shell/UnpackReport.h"

#include "unrar/unrar.h"

#include <QStringList>

void UnpackReport::clear()
{
    *this = UnpackReport();
}

void UnpackReport::fileFinished(const QString& fileName, bool succeeded, bool continued, bool encrypted)
{
    anyFileFinished_ = true;
    fileFailurePending_ = !succeeded;
    failedFile_ = fileName;
    failedFileContinued_ = continued;
    failedFileEncrypted_ = encrypted;
}

void UnpackReport::error(int32_t code)
{
    if (fileFailurePending_)
        fileErrors_.push_back({failedFile_, code, failedFileContinued_, failedFileEncrypted_});
    else if (anyFileFinished_)
        archiveErrors_.push_back(code);
    else
        openErrors_.push_back(code);
    fileFailurePending_ = false;
}

QString UnpackReport::reason(int32_t code)
{
    switch (code) {
    case ERAR_NO_MEMORY: return "there is not enough memory";
    case ERAR_BAD_DATA: return "the data is damaged";
    case ERAR_BAD_ARCHIVE: return "it is not a RAR archive";
    case ERAR_UNKNOWN_FORMAT: return "it uses a format or method that cannot be unpacked here";
    case ERAR_EOPEN: return "it is missing or cannot be opened";
    case ERAR_ECREATE: return "the file cannot be created";
    case ERAR_ECLOSE: return "the file cannot be closed";
    case ERAR_EREAD: return "it cannot be read";
    case ERAR_EWRITE: return "the file cannot be written";
    case ERAR_MISSING_PASSWORD: return "no password given";
    case ERAR_EREFERENCE: return "the file it refers to was not unpacked";
    case ERAR_BAD_PASSWORD: return "wrong password";
    default: return QString("the unpacking library reported error %1").arg(code);
    }
}

// A file fails on a missing volume when it goes on in the next one, and
// cannot be unpacked at all when it began in a volume that was not opened.
QString UnpackReport::fileReason(const FileError& failed)
{
    if (failed.continued)
        return "it begins in an earlier volume, from which the archive must be unpacked";
    if (failed.code == ERAR_EOPEN)
        return "it goes on in a volume that is missing or cannot be opened";
    // Where the format keeps no check of the password, a wrong one shows
    // only as damaged data.
    if (failed.code == ERAR_BAD_DATA && failed.encrypted)
        return "wrong password, or the data is damaged";
    return reason(failed.code);
}

// After its first files, an archive breaks off at a missing volume, not at
// a missing archive.
QString UnpackReport::archiveReason(int32_t code)
{
    if (code == ERAR_EOPEN)
        return "its next volume is missing or cannot be opened";
    return reason(code);
}

QString UnpackReport::failureText(const QString& archiveName) const
{
    if (archiveName.isEmpty())
        return "No archive is selected, so nothing was unpacked.";
    QStringList lines;
    for (const int32_t code : openErrors_)
        lines << QString("The archive \"%1\" could not be opened: %2.").arg(archiveName, reason(code));
    if (!fileErrors_.empty()) {
        lines << QString("Unpacking \"%1\" failed for %2 %3:")
                     .arg(archiveName)
                     .arg(fileErrors_.size())
                     .arg(fileErrors_.size() == 1 ? "file" : "files");
        for (const auto& failed : fileErrors_)
            lines << QString("%1: %2.").arg(failed.fileName, fileReason(failed));
    }
    for (const int32_t code : archiveErrors_)
        lines << QString("The archive \"%1\" could not be read to its end: %2.").arg(archiveName, archiveReason(code));
    if (lines.isEmpty())
        lines << QString("Unpacking \"%1\" failed.").arg(archiveName);
    return lines.join('\n');
}
