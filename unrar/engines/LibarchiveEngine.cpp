/*
 * Unpacks entries by driving one libarchive reader forward over the volumes, whose bytes it pulls
 * through the callbacks below. moveTo() reads headers until it stands at the wanted ordinal, and
 * unpack() and linkTarget() then take the data or the link from there. The reader is not turned
 * back: an earlier entry, or one asked for after libarchive has failed, costs a new reader that
 * begins at the first volume.
 */
#include "unrar/engines/LibarchiveEngine.h"

#include "unrar/LayerFailure.h"
#include "unrar/engines/LibarchiveData.h"
#include "unrar/input/InputFile.h"
#include "unrar/unrar.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace unrar {
namespace {

constexpr size_t readSize = 1024 * 1024;

// One volume as libarchive's client: it reads from the signature on, so self-extractors and
// plain archives look the same to the engine.
struct VolumeClient {
    VolumeLocation location;
    InputFile file;
    uint64_t position = 0; // relative to location.start
    std::vector<char> buffer;
};

bool ensureOpen(archive* reader, VolumeClient& client)
{
    if (client.file.isOpen())
        return true;
    try {
        client.file = InputFile(client.location.path);
        return true;
    } catch (const LayerFailure& failure) {
        // libarchive calls in from C code, which an exception must not cross, so the failure is
        // kept as the reader's error text and told by the return value.
        archive_set_error(reader, EIO, "%s", failure.what());
        return false;
    }
}

la_ssize_t readVolume(archive* reader, void* data, const void** block)
{
    auto& client = *static_cast<VolumeClient*>(data);
    if (!ensureOpen(reader, client))
        return -1;
    // A file of 300 bytes gets a 300-byte buffer, one of 5 MiB gets 1 MiB, and an empty one a
    // single byte, so the buffer is never without an address to hand over.
    if (client.buffer.empty())
        client.buffer.resize(static_cast<size_t>(std::clamp<uint64_t>(client.file.size(), 1, readSize)));
    try {
        size_t got
            = client.file.readAt(client.location.start + client.position, client.buffer.data(), client.buffer.size());
        client.position += got;
        *block = client.buffer.data();
        return static_cast<la_ssize_t>(got);
    } catch (const LayerFailure& failure) {
        archive_set_error(reader, EIO, "%s", failure.what());
        return -1;
    }
}

la_int64_t seekVolume(archive* reader, void* data, la_int64_t offset, int whence)
{
    auto& client = *static_cast<VolumeClient*>(data);
    if (!ensureOpen(reader, client))
        return ARCHIVE_FATAL;
    // Positions count from the signature: with a start of 1000 in a file of 5000 bytes the length
    // is 4000, and SEEK_END with -100 gives 3900, byte 4900 of the file.
    int64_t length = static_cast<int64_t>(client.file.size() - client.location.start);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(client.position) : length;
    int64_t target = base + offset;
    if (target < 0)
        return ARCHIVE_FATAL;
    client.position = static_cast<uint64_t>(target);
    return target;
}

la_int64_t skipVolume(archive* reader, void* data, la_int64_t request)
{
    auto& client = *static_cast<VolumeClient*>(data);
    if (!ensureOpen(reader, client))
        return 0;
    int64_t length = static_cast<int64_t>(client.file.size() - client.location.start);
    // A skip stops at the volume's end: at 3900 of 4000 a request for 500 returns 100, and
    // libarchive gets past the rest by reading.
    int64_t step = std::clamp<int64_t>(request, 0, length - static_cast<int64_t>(client.position));
    client.position += static_cast<uint64_t>(step);
    return step;
}

int closeVolume(archive*, void* data)
{
    auto& client = *static_cast<VolumeClient*>(data);
    client.file = InputFile();
    // The clients outlive the reader, so a new reader finds the volume at its signature only
    // because the position is reset here.
    client.position = 0;
    return ARCHIVE_OK;
}

// libarchive words its refusals ("... support unavailable", "Unsupported ...") apart from damage.
int codeForEngineError(archive* reader)
{
    const char* message = archive_error_string(reader);
    std::string text = message != nullptr ? message : "";
    // The missing first letter lets one pattern match both "Unsupported" and "unsupported".
    for (const char* refusal : {"nsupported", "unavailable", "not supported"})
        if (text.find(refusal) != std::string::npos)
            return ERAR_UNKNOWN_FORMAT;
    return ERAR_BAD_DATA;
}

class LibarchiveEngine final : public DecodingEngine {
public:
    explicit LibarchiveEngine(const std::vector<VolumeLocation>& volumes);
    ~LibarchiveEngine() override;

    void unpack(const ArchiveEntry& entry, UnpackedData& sink) override;
    std::string linkTarget(const ArchiveEntry& entry) override;

private:
    void start();
    archive_entry* moveTo(const ArchiveEntry& entry);
    [[noreturn]] void failWith(const ArchiveEntry& entry, const char* step);

    archive* reader_ = nullptr;
    // libarchive keeps pointers to these elements, so the vector must not be resized once start()
    // has run.
    std::vector<VolumeClient> clients_;
    archive_entry* currentHeader_ = nullptr;
    size_t nextOrdinal_ = 0;
    bool failed_ = false; // libarchive gives up on the whole archive after a fatal error
};

LibarchiveEngine::LibarchiveEngine(const std::vector<VolumeLocation>& volumes) : clients_(volumes.size())
{
    for (size_t i = 0; i < volumes.size(); ++i)
        clients_[i].location = volumes[i];
    start();
}

void LibarchiveEngine::start()
{
    // Freeing closes the old reader's volume and resets its client; done after the new reader is
    // open, it would shut the volume under it.
    if (reader_ != nullptr)
        archive_read_free(reader_);
    currentHeader_ = nullptr;
    nextOrdinal_ = 0;
    failed_ = false;
    reader_ = archive_read_new();
    archive_read_support_format_rar(reader_);
    archive_read_support_format_rar5(reader_);
    archive_read_set_read_callback(reader_, readVolume);
    archive_read_set_seek_callback(reader_, seekVolume);
    archive_read_set_skip_callback(reader_, skipVolume);
    archive_read_set_close_callback(reader_, closeVolume);
    archive_read_set_callback_data(reader_, &clients_[0]);
    for (size_t i = 1; i < clients_.size(); ++i)
        archive_read_append_callback_data(reader_, &clients_[i]);
    if (archive_read_open1(reader_) != ARCHIVE_OK) {
        // Text and code come from the reader, so both are taken before it is freed; the null
        // pointer then makes a later moveTo() start over.
        std::string message = archive_error_string(reader_) != nullptr ? archive_error_string(reader_) : "";
        int code = codeForEngineError(reader_);
        archive_read_free(reader_);
        reader_ = nullptr;
        fail(code, clients_[0].location.path, "opening the archive in libarchive: " + message);
    }
}

LibarchiveEngine::~LibarchiveEngine()
{
    if (reader_ != nullptr)
        archive_read_free(reader_);
}

void LibarchiveEngine::failWith(const ArchiveEntry& entry, const char* step)
{
    failed_ = true;
    const char* message = archive_error_string(reader_);
    fail(codeForEngineError(reader_), entry.name,
        std::string(step) + ": " + (message != nullptr ? message : "libarchive failed"));
}

archive_entry* LibarchiveEngine::moveTo(const ArchiveEntry& entry)
{
    // After a damaged file the engine starts over and passes the entries before this one by.
    if (failed_ || entry.ordinal < nextOrdinal_ || reader_ == nullptr)
        start();
    // After ordinal 5 nextOrdinal_ is 6: asking for 7 reads two headers, while asking for 5 again
    // starts over and reads six.
    while (nextOrdinal_ <= entry.ordinal) {
        int result = archive_read_next_header(reader_, &currentHeader_);
        if (result == ARCHIVE_EOF)
            fail(ERAR_BAD_DATA, entry.name, "finding the entry in libarchive: the engine sees fewer entries");
        if (result < ARCHIVE_WARN)
            failWith(entry, "finding the entry in libarchive");
        ++nextOrdinal_;
    }
    return currentHeader_;
}

void LibarchiveEngine::unpack(const ArchiveEntry& entry, UnpackedData& sink)
{
    moveTo(entry);
    // An exception from the sink leaves failed_ unset, and the next moveTo() can go on from here,
    // as reading a header passes over data left unread.
    if (copyEntryData(reader_, sink) != ARCHIVE_EOF)
        failWith(entry, "unpacking in libarchive");
}

std::string LibarchiveEngine::linkTarget(const ArchiveEntry& entry)
{
    archive_entry* header = moveTo(entry);
    const char* target = archive_entry_symlink(header);
    if (target == nullptr)
        fail(ERAR_BAD_DATA, entry.name, "reading the link target in libarchive: none given");
    return target;
}

} // namespace

// `volumes` must not be empty: start() takes the first client's address without asking.
std::unique_ptr<DecodingEngine> makeLibarchiveEngine(const std::vector<VolumeLocation>& volumes)
{
    return std::make_unique<LibarchiveEngine>(volumes);
}

} // namespace unrar
