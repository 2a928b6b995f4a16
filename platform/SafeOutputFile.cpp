/*
 * Writes through a randomly named temporary in the destination's folder, which commit() renames
 * over the destination. An engaged file_ means that the temporary still belongs to this object:
 * createTemporary() fills it, commit() empties it as its last step, and the destructor removes the
 * temporary only while it is set. So a commit() that throws midway still leaves the cleanup to the
 * destructor.
 */
#include "platform/SafeOutputFile.h"

#include <random>

namespace {

std::string folderPrefixOf(const std::string& path)
{
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string baseNameOf(const std::string& path)
{
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string randomSuffix()
{
    static std::mt19937 generator{std::random_device{}()};
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // sizeof counts the closing null: 37 bytes for 36 characters, so the indexes run from 0 to 35.
    std::uniform_int_distribution<int> pick(0, sizeof(letters) - 2);
    std::string suffix(8, 'x');
    for (char& c : suffix)
        c = letters[pick(generator)];
    return suffix;
}

}

SafeOutputFile::SafeOutputFile(std::string destination) : destination_(std::move(destination))
{
    if (destination_.empty() || baseNameOf(destination_).empty())
        throw EInOutError(io_code::InvalidFilename, destination_);
    const auto replaceable = os_file::checkReplaceable(destination_);
    if (replaceable.code != 0)
        throw EInOutError(replaceable.code, destination_);
    os_file::Identity existing;
    replacing_ = os_file::identityOf(destination_, existing).code == 0;
    createTemporary();
}

void SafeOutputFile::createTemporary()
{
    const std::string stem = folderPrefixOf(destination_) + "." + baseNameOf(destination_) + ".part-";
    for (int attempt = 0;; ++attempt) {
        temporary_ = stem + randomSuffix();
        try {
            file_.emplace(BinaryFile::createNew(temporary_, destination_));
            return;
        } catch (const EInOutError& error) {
            // Only a name already taken is worth another suffix; other errors fail at once, and so
            // does the 101st clash, when attempt is 100.
            if (error.ErrorCode() != os_file::alreadyExists() || attempt == 100)
                fail(error);
        }
    }
}

SafeOutputFile::~SafeOutputFile()
{
    if (!file_)
        return;
    // Released before the removal, as Windows can refuse to delete a file that is still open.
    file_.reset();
    os_file::remove(temporary_);
}

void SafeOutputFile::fail(const EInOutError& error) const
{
    throw EInOutError(error.ErrorCode(), destination_, error.what());
}

void SafeOutputFile::commit()
{
    try {
        if (replacing_)
            file_->flushToDisk();
        file_->close();
    } catch (const EInOutError& error) {
        fail(error);
    }
    // Done before the rename, while the destination is still the old file to copy from.
    if (replacing_) {
        const auto copied = os_file::copyPermissions(destination_, temporary_);
        if (copied.code != 0)
            throw EInOutError(copied.code, destination_);
    }
    const auto renamed = os_file::rename(temporary_, destination_);
    if (renamed.code != 0)
        throw EInOutError(renamed.code, destination_);
    file_.reset();
}
