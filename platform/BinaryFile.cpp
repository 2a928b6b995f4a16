#include "platform/BinaryFile.h"

#include <algorithm>
#include <cstring>

BinaryFile BinaryFile::opened(
    const std::string& path, std::string shownName, os_file::Result (*open)(const std::string&, os_file::Handle&))
{
    os_file::Handle handle = os_file::InvalidHandle;
    const auto result = open(path, handle);
    if (result.code != 0)
        throw EInOutError(result.code, shownName);
    return BinaryFile(std::move(shownName), handle);
}

BinaryFile BinaryFile::openExisting(const std::string& path)
{
    return opened(path, path, os_file::openForReading);
}

BinaryFile BinaryFile::createNew(const std::string& path)
{
    return opened(path, path, os_file::createExclusive);
}

BinaryFile BinaryFile::createNew(const std::string& path, const std::string& shownName)
{
    return opened(path, shownName, os_file::createExclusive);
}

BinaryFile::BinaryFile(std::string name, os_file::Handle handle)
    : name_(std::move(name)), handle_(handle), buffer_(new char[bufferSize])
{
}

BinaryFile::BinaryFile(BinaryFile&& other) noexcept
    : name_(std::move(other.name_)), handle_(other.handle_), buffer_(std::move(other.buffer_)),
      position_(other.position_), systemPosition_(other.systemPosition_), readStart_(other.readStart_),
      readEnd_(other.readEnd_), fillSize_(other.fillSize_), pendingWrite_(other.pendingWrite_)
{
    other.handle_ = os_file::InvalidHandle;
}

BinaryFile::~BinaryFile()
{
    if (handle_ == os_file::InvalidHandle)
        return;
    try {
        flushWrites();
    } catch (const EInOutError&) {
        // Destruction only happens on an error path already being reported.
    }
    os_file::close(handle_);
}

void BinaryFile::check(const os_file::Result& result) const
{
    if (result.code != 0)
        throw EInOutError(result.code, name_);
}

void BinaryFile::flushWrites()
{
    if (pendingWrite_ == 0)
        return;
    const size_t count = pendingWrite_;
    pendingWrite_ = 0;
    const auto result = os_file::write(handle_, buffer_.get(), count);
    check(result);
    systemPosition_ += result.value;
    if (static_cast<size_t>(result.value) < count)
        throw EInOutError(io_code::DiskFull, name_);
}

void BinaryFile::dropReadBuffer()
{
    readStart_ = readEnd_ = 0;
}

// A seek outside the bytes last read; one inside them (the scan's walk to the next entry header,
// a little forwards at a time) keeps them instead of reading them again.
void BinaryFile::seekElsewhere(int64_t offset)
{
    flushWrites();
    dropReadBuffer();
    check(os_file::seek(handle_, offset));
    position_ = systemPosition_ = offset;
    fillSize_ = firstFillSize;
}

void BinaryFile::fillReadBuffer()
{
    if (systemPosition_ != position_) {
        check(os_file::seek(handle_, position_));
        systemPosition_ = position_;
    }
    // Reads after a seek away start small and double while they run on: a walk
    // that jumps from one entry header to the next needs a few bytes at each,
    // and a copy soon reads whole buffers again.
    const size_t fill = fillSize_;
    fillSize_ = std::min(fillSize_ * 2, bufferSize);
    const auto result = os_file::read(handle_, buffer_.get(), fill);
    check(result);
    systemPosition_ += result.value;
    readStart_ = 0;
    readEnd_ = static_cast<size_t>(result.value);
}

void BinaryFile::readThroughBuffer(void* buffer, size_t count)
{
    flushWrites();
    auto* out = static_cast<char*>(buffer);
    while (count > 0) {
        if (readStart_ == readEnd_ && count >= bufferSize) {
            readDirect(out, count);
            return;
        }
        if (readStart_ == readEnd_) {
            fillReadBuffer();
            if (readEnd_ == 0)
                throw EInOutError(io_code::ReadBeyondEnd, name_);
        }
        const size_t take = std::min(count, readEnd_ - readStart_);
        std::memcpy(out, buffer_.get() + readStart_, take);
        readStart_ += take;
        position_ += static_cast<int64_t>(take);
        out += take;
        count -= take;
    }
}

// A read of a whole buffer or more skips the buffer: copying through it would only move every
// byte once more.
void BinaryFile::readDirect(char* out, size_t count)
{
    syncPosition();
    const auto result = os_file::read(handle_, out, count);
    check(result);
    position_ = systemPosition_ += result.value;
    if (static_cast<size_t>(result.value) < count)
        throw EInOutError(io_code::ReadBeyondEnd, name_);
}

void BinaryFile::write(const void* buffer, size_t count)
{
    if (readEnd_ != 0) {
        // Bytes read ahead are stale once we write, even those already
        // consumed, which a seek back would otherwise serve again; the system
        // pointer must return to the logical position before the write lands.
        dropReadBuffer();
        if (systemPosition_ != position_) {
            check(os_file::seek(handle_, position_));
            systemPosition_ = position_;
        }
    }
    const auto* in = static_cast<const char*>(buffer);
    if (pendingWrite_ == 0 && count >= bufferSize) {
        writeDirect(in, count);
        return;
    }
    while (count > 0) {
        const size_t take = std::min(count, bufferSize - pendingWrite_);
        std::memcpy(buffer_.get() + pendingWrite_, in, take);
        pendingWrite_ += take;
        position_ += static_cast<int64_t>(take);
        in += take;
        count -= take;
        if (pendingWrite_ == bufferSize)
            flushWrites();
    }
}

// Like a large read, a large write with nothing pending goes to the system as it is.
void BinaryFile::writeDirect(const char* in, size_t count)
{
    syncPosition();
    const auto result = os_file::write(handle_, in, count);
    check(result);
    position_ = systemPosition_ += result.value;
    if (static_cast<size_t>(result.value) < count)
        throw EInOutError(io_code::DiskFull, name_);
}

// Both system pointers are first brought to the logical positions, with nothing left in either
// buffer, so that the system's copy starts where the program stands.
void BinaryFile::syncPosition()
{
    flushWrites();
    dropReadBuffer();
    if (systemPosition_ != position_) {
        check(os_file::seek(handle_, position_));
        systemPosition_ = position_;
    }
}

bool BinaryFile::copyFrom(BinaryFile& source, size_t count)
{
    source.syncPosition();
    syncPosition();
    const auto result = os_file::copy(source.handle_, handle_, count);
    if (result.code == os_file::copyRefused())
        return false;
    // The system does not say which side failed; a full disk, by far the likeliest, is the output's.
    check(result);
    source.position_ = source.systemPosition_ += result.value;
    position_ = systemPosition_ += result.value;
    if (static_cast<size_t>(result.value) < count)
        throw EInOutError(io_code::ReadBeyondEnd, source.name_);
    return true;
}

int64_t BinaryFile::size()
{
    flushWrites();
    const auto result = os_file::size(handle_);
    check(result);
    return result.value;
}

void BinaryFile::truncate()
{
    flushWrites();
    check(os_file::truncate(handle_, position_));
}

void BinaryFile::flushToDisk()
{
    flushWrites();
    check(os_file::flushToDisk(handle_));
}

void BinaryFile::close()
{
    if (handle_ == os_file::InvalidHandle)
        return;
    try {
        flushWrites();
    } catch (...) {
        os_file::close(handle_);
        handle_ = os_file::InvalidHandle;
        throw;
    }
    const auto handle = handle_;
    handle_ = os_file::InvalidHandle;
    check(os_file::close(handle));
}

os_file::Identity BinaryFile::identity()
{
    os_file::Identity id;
    check(os_file::identity(handle_, id));
    return id;
}
