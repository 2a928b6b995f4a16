#pragma once
// A file written under a temporary name in its destination's folder, which
// takes the destination's name only once it is complete and closed. Until then
// an existing file at the destination stays exactly as it was; a SafeOutputFile
// destroyed without commit() removes what it wrote.

#include "platform/BinaryFile.h"

#include <optional>
#include <string>

// Apart from unrar/output's pending files on purpose: this writes the path the user chose, links on the way followed.
class SafeOutputFile {
public:
    // Fails with code 5 when the destination is a read-only file or a folder,
    // and with the creation's code (3 for a missing folder) when the temporary
    // file cannot be made. Errors name the destination, not the temporary file:
    // those of file() too, so a write that fails for lack of room says which
    // file the user asked for.
    explicit SafeOutputFile(std::string destination);
    ~SafeOutputFile();
    SafeOutputFile(const SafeOutputFile&) = delete;
    SafeOutputFile& operator=(const SafeOutputFile&) = delete;

    BinaryFile& file() { return *file_; }
    const std::string& destination() const { return destination_; }

    // Closes the file and moves it to the destination. When it replaces an
    // existing file it is first forced to disk and given that file's permissions,
    // so a crash can never leave the destination without its old or its new content.
    void commit();

private:
    void createTemporary();
    [[noreturn]] void fail(const EInOutError& error) const;

    std::string destination_;
    std::string temporary_;
    bool replacing_ = false;
    std::optional<BinaryFile> file_;
};
