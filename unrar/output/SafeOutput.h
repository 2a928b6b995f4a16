// Everything the layer writes goes through here: names are checked so that nothing lands outside
// the destination folder, no path is followed through a symbolic link, and a file appears under
// its name only once it is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace unrar {

struct FileAttributes {
    unsigned permissions = 0644; // set-id bits already removed; the destination takes off the umask
    int64_t modified = 0;
    uint32_t modifiedNanoseconds = 0;
    bool hasModified = false;
};

// Apart from platform/SafeOutputFile on purpose: archive names, so made in a held folder and never via a link.
// Nothing of it is under its name before commit(); a file not committed is removed, and where the
// system allows (Linux's unnamed files, Windows' removal on close) even a process that dies first
// leaves nothing of it.
class PendingFile {
public:
    virtual ~PendingFile() = default;
    virtual void write(const unsigned char* data, size_t size) = 0; // ERAR_EWRITE
    virtual void commit() = 0;                                      // ERAR_EWRITE, ERAR_ECREATE
};

class UnpackedFile {
public:
    virtual ~UnpackedFile() = default;
    virtual size_t read(unsigned char* buffer, size_t size) = 0; // 0 at the end; ERAR_EREAD
};

class DestinationFolder {
public:
    virtual ~DestinationFolder() = default;
    // The file is made with the permissions of `attributes` and gets its times on commit.
    // `expectedSize` only sizes the write buffer: small files need no large one.
    virtual std::unique_ptr<PendingFile> createFile(
        const std::vector<std::string>& parts, const FileAttributes& attributes, uint64_t expectedSize)
        = 0;
    virtual void makeDirectory(const std::vector<std::string>& parts) = 0;
    virtual void createSymlink(const std::vector<std::string>& parts, const std::string& target) = 0;
    // A file unpacked earlier, for hard links and file copies; null when there is none.
    virtual std::unique_ptr<UnpackedFile> openUnpacked(const std::vector<std::string>& parts) = 0;
    // Makes `parts` a hard link to the regular file unpacked earlier at `target`. False, with
    // nothing made, when there is no such file or the file system takes no hard link: the caller
    // copies the file then. Throws ERAR_ECREATE when the link cannot be put in place.
    virtual bool linkUnpacked(const std::vector<std::string>& target, const std::vector<std::string>& parts) = 0;
    virtual void setDirectoryAttributes(const std::vector<std::string>& parts, const FileAttributes& attributes) = 0;
};

// `path` empty means the working directory; a missing folder is created. The folder is opened
// once: whatever later happens to the path, everything goes into the folder opened here. Throws
// ERAR_ECREATE. `made`, when given, receives the folders the open created, outermost first, in
// the form removeFolderIfEmpty takes.
std::unique_ptr<DestinationFolder> openDestination(const std::string& path, std::vector<std::string>* made = nullptr);

// Removes a folder that openDestination made, when nothing is in it; false when it stays.
bool removeFolderIfEmpty(const std::string& made);

// For tests: every file written under a hidden temporary name, as where unnamed files are not to be had.
void writeNamedTemporariesOnly(bool named);

} // namespace unrar
