/*
 * Gathers the errors of one unpack and words them as the text of the failure box. fileFinished()
 * notes how the latest file ended, and an error() that follows is charged to that file if it
 * failed, so the two must be called in that order. Other errors count against opening the archive
 * or reading on in it, depending on whether a file has finished yet. failureText() then joins what
 * was gathered: opening errors, files the destination kept out, other failed files, and errors
 * that broke off the archive.
 */
#include "shell/UnpackReport.h"

#include "unrar/unrar.h"

#include <QStringList>
#include <algorithm>

// Assigning a fresh object resets the pending failure along with the lists; left over, it would
// charge the next unpack's first error to a file of this one.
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

void UnpackReport::error(int32_t code, int32_t cause, bool endsUnpack)
{
    // A failed file takes one error: the flag drops below, so a second error() without another
    // fileFinished() lands in archiveErrors_.
    if (fileFailurePending_)
        fileErrors_.push_back({failedFile_, code, failedFileContinued_, failedFileEncrypted_, cause, endsUnpack});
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

// What the system said beyond the code, as a phrase; empty when it said
// nothing more.
QString UnpackReport::causeText(int32_t cause)
{
    // The destination flag is masked off, so a cause reads the same with or without it.
    switch (cause & ~RAR_CAUSE_DESTINATION) {
    case RAR_CAUSE_DISK_FULL: return "the disk is full";
    case RAR_CAUSE_NO_PERMISSION: return "there is no permission to write there";
    case RAR_CAUSE_READ_ONLY: return "the file system is read-only";
    case RAR_CAUSE_NOT_A_FOLDER: return "a file stands where a folder must be";
    default: return QString();
    }
}

// Why nothing can be written into the destination folder at all.
QString UnpackReport::destinationReason(int32_t cause)
{
    switch (cause & ~RAR_CAUSE_DESTINATION) {
    case RAR_CAUSE_NO_PERMISSION: return "there is no permission to write in it";
    case RAR_CAUSE_READ_ONLY: return "it is on a read-only file system";
    case RAR_CAUSE_NOT_A_FOLDER: return "it is a file, not a folder";
    // A full disk, for one, keeps causeText()'s wording.
    default: return causeText(cause);
    }
}

// A file fails on a missing volume when it goes on in the next one, and
// cannot be unpacked at all when it began in a volume that was not opened.
QString UnpackReport::fileReason(const FileError& failed)
{
    // Tested first, since causeText() has no phrase for this cause and the later tests would
    // explain the failure by its code instead.
    if (failed.cause == RAR_CAUSE_UNVERIFIABLE_PASSWORD)
        return "the archive gives nothing to check the password against, so it was not unpacked";
    // A known cause is added to the code's reason: ERAR_ECREATE with RAR_CAUSE_DISK_FULL gives
    // "the file cannot be created: the disk is full".
    if (const QString cause = causeText(failed.cause); !cause.isEmpty())
        return reason(failed.code) + ": " + cause;
    // Stands ahead of the ERAR_EOPEN test, so a file begun in an earlier volume gets this reason
    // whatever its code.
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

// Each reason of the destination's own once, then the files it kept out.
QStringList UnpackReport::destinationLines(const QString& destination) const
{
    QStringList lines;
    // Causes are kept with the destination flag still in, so the plain equality in the second loop
    // picks only files that the destination kept out.
    std::vector<int32_t> causes;
    for (const auto& failed : fileErrors_)
        if ((failed.cause & RAR_CAUSE_DESTINATION) != 0
            && std::find(causes.begin(), causes.end(), failed.cause) == causes.end())
            causes.push_back(failed.cause);
    for (const int32_t cause : causes) {
        QStringList names;
        for (const auto& failed : fileErrors_)
            if (failed.cause == cause)
                names << failed.fileName;
        lines << QString("\"%1\" cannot be written: %2.").arg(destination, destinationReason(cause));
        // Two files refused for one cause give "So 2 files could not be created: a.txt, b.txt."
        // The names go in last, so a "%1" inside one stays as it is.
        lines << QString("So %1 %2 could not be created: %3.")
                     .arg(names.size())
                     .arg(names.size() == 1 ? "file" : "files")
                     .arg(names.join(", "));
    }
    return lines;
}

QString UnpackReport::failureText(const QString& archiveName, const QString& destination) const
{
    if (archiveName.isEmpty())
        return "No archive is selected, so nothing was unpacked.";
    QStringList lines;
    for (const int32_t code : openErrors_)
        lines << QString("The archive \"%1\" could not be opened: %2.").arg(archiveName, reason(code));
    lines << destinationLines(destination);
    // Files with the destination flag are already in the lines above, so this count and the loop
    // below leave them out.
    const auto ownFailures = std::count_if(fileErrors_.begin(), fileErrors_.end(),
        [](const FileError& failed) { return (failed.cause & RAR_CAUSE_DESTINATION) == 0; });
    if (ownFailures > 0) {
        lines << QString("Unpacking \"%1\" failed for %2 %3:")
                     .arg(archiveName)
                     .arg(ownFailures)
                     .arg(ownFailures == 1 ? "file" : "files");
        for (const auto& failed : fileErrors_) {
            if ((failed.cause & RAR_CAUSE_DESTINATION) != 0)
                continue;
            lines << QString("%1: %2.").arg(failed.fileName, fileReason(failed));
            if (failed.endsUnpack)
                lines << QString("The unpack ended at %1: any files after it in the archive were not unpacked.")
                             .arg(failed.fileName);
        }
    }
    for (const int32_t code : archiveErrors_)
        lines << QString("The archive \"%1\" could not be read to its end: %2.").arg(archiveName, archiveReason(code));
    // Reached when no error was recorded, so that the box still says something.
    if (lines.isEmpty())
        lines << QString("Unpacking \"%1\" failed.").arg(archiveName);
    return lines.join('\n');
}
