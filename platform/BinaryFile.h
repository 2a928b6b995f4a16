#pragma once
// A file of single-byte units. Every operation tests its result and raises
// EInOutError on failure: the system's code when a call fails, 100 when a read
// delivers fewer bytes than asked for, 101 when a write stores fewer.
//
// Reads and writes go through one internal buffer, so callers may move small
// blocks without a system call for each; a read or write of the buffer's size
// or more, with nothing buffered, goes to the system directly. position() and
// size() always reflect every byte written so far. A seek inside the bytes last
// read keeps them, and the first reads after a seek elsewhere ask the system for
// little, so a walk from header to header reads a few KiB at each rather than a
// whole buffer.

#include "platform/InOutError.h"
#include "platform/OsFile.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

class BinaryFile {
public:
    // An existing file, opened for reading only and shared with other programs.
    static BinaryFile openExisting(const std::string& path);
    // A new file that must not exist yet, opened for reading and writing.
    static BinaryFile createNew(const std::string& path);
    // The same, but its errors and name() give shownName instead of path: a
    // temporary file reports the file the user knows, the one it will become.
    static BinaryFile createNew(const std::string& path, const std::string& shownName);

    BinaryFile(BinaryFile&& other) noexcept;
    BinaryFile& operator=(BinaryFile&&) = delete;
    BinaryFile(const BinaryFile&) = delete;
    ~BinaryFile(); // closes a file still open, ignoring errors: call close() to see them

    // A seek inside the bytes last read, and a read the buffer holds whole, take no call out of
    // line: a walk of 100,000 entry headers is mostly these two.
    void seek(int64_t offset)
    {
        const int64_t bufferStart = position_ - static_cast<int64_t>(readStart_);
        if (readEnd_ != 0 && offset >= bufferStart && offset <= bufferStart + static_cast<int64_t>(readEnd_)) {
            readStart_ = static_cast<size_t>(offset - bufferStart);
            position_ = offset;
            return;
        }
        seekElsewhere(offset);
    }
    void read(void* buffer, size_t count)
    {
        if (pendingWrite_ == 0 && count <= readEnd_ - readStart_) {
            std::memcpy(buffer, buffer_.get() + readStart_, count);
            readStart_ += count;
            position_ += static_cast<int64_t>(count);
            return;
        }
        readThroughBuffer(buffer, count);
    }
    void write(const void* buffer, size_t count);
    // Moves `count` bytes from `source`'s position to this file's, both moving on, through the
    // system's own copy. False when the system offers none (nothing moved: read and write
    // instead); fewer bytes in `source` fail with code 100, a full disk with 101, as for reads
    // and writes.
    bool copyFrom(BinaryFile& source, size_t count);
    int64_t position() const { return position_; }
    int64_t size();
    void truncate(); // at the current position
    void flushToDisk();
    void close();
    os_file::Identity identity();
    const std::string& name() const { return name_; } // the name errors give

private:
    BinaryFile(std::string name, os_file::Handle handle);
    static BinaryFile opened(
        const std::string& path, std::string shownName, os_file::Result (*open)(const std::string&, os_file::Handle&));
    void check(const os_file::Result& result) const;
    void flushWrites();
    void syncPosition();
    void dropReadBuffer();
    void seekElsewhere(int64_t offset);
    void readThroughBuffer(void* buffer, size_t count);
    void fillReadBuffer();
    void readDirect(char* out, size_t count);
    void writeDirect(const char* in, size_t count);

    static constexpr size_t bufferSize = 128 * 1024;
    static constexpr size_t firstFillSize = 4 * 1024;

    std::string name_;
    os_file::Handle handle_ = os_file::InvalidHandle;
    std::unique_ptr<char[]> buffer_;
    int64_t position_ = 0;       // logical position of the next byte read or written
    int64_t systemPosition_ = 0; // where the system's file pointer stands
    size_t readStart_ = 0;       // unread bytes in the buffer: [readStart_, readEnd_); the
                                 // buffer's first byte is at position_ - readStart_ in the file
    size_t readEnd_ = 0;
    size_t fillSize_ = firstFillSize; // what the next fill asks for, up to bufferSize
    size_t pendingWrite_ = 0;         // bytes in the buffer not yet written
};
