// libarchive cannot decrypt, so encrypted, compressed RAR 5 files reach it inside a plain RAR 5
// stream written here: the signature, a main header with the solid flag, then file after file a
// header written here and the file's data, joined from its parts in the volumes and decrypted as
// libarchive reads it. Nothing goes to disk, and the stream holds one piece of data at a time.
//
// A file that carries on the compression of the files before it (solid) is added to the stream
// behind them, for the same libarchive reader, which goes on from the state they left. The run
// starts at the last file before it that starts afresh; files the caller passed over are found by
// a second walk of the headers and decoded all the same, in order. Each file's data is cut at the
// true end of its compressed blocks, found from their headers (Rar5CompressedEnd.h): libarchive
// would read the cipher's padding as one more block and spoil the state of the next file.
//
// libarchive reads a few bytes past the end of a file's data while it decodes it. So that those
// bytes are there whether or not another file follows, each file is followed by a block of an
// unknown type marked to be skipped; the next header, or the end block, is handed over only when
// libarchive asks for more.
//
// The checksums are left out of the headers written here: those of an encrypted file may be
// keyed, and the caller checks them.
#include "unrar/engines/EncryptedRar5.h"

#include "unrar/Crc32.h"
#include "unrar/LayerFailure.h"
#include "unrar/crypto/Wipe.h"
#include "unrar/engines/LibarchiveData.h"
#include "unrar/engines/PackedData.h"
#include "unrar/engines/Rar5CompressedEnd.h"
#include "unrar/engines/Rar5FileData.h"
#include "unrar/engines/Rar5Writing.h"
#include "unrar/headers/Rar5Format.h"
#include "unrar/headers/SecondWalk.h"
#include "unrar/unrar.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace unrar {
namespace {

constexpr size_t pieceSize = 1024 * 1024; // a whole number of AES blocks
constexpr size_t mostKeysKept = 16;
// A block type no archive has: libarchive skips a block of it only when its flag says so.
constexpr uint64_t unknownType = 0x7F;

using rar5writing::block;
using rar5writing::littleEndian32;
using rar5writing::vint;

// Signature and a main header with the solid flag: libarchive keeps its state from file to file
// only in a solid archive.
std::string streamHead()
{
    return std::string(rar5::signature, rar5::signatureSize)
        + block(vint(rar5::TypeMain) + vint(0) + vint(rar5::MainSolid));
}

// A block of a type libarchive does not know, marked to be skipped, with no fields behind its flags.
std::string skippedBlock()
{
    return block(vint(unknownType) + vint(rar5::BlockSkipIfUnknown));
}

std::string endBlock()
{
    return block(vint(rar5::TypeEnd) + vint(0) + vint(0));
}

// The header of `dataSize` bytes of the entry's data, under `name`. The first file of a stream
// starts afresh whatever its solid flag says: there is nothing before it to carry on from.
std::string plainFileHeader(const ArchiveEntry& entry, const std::string& name, uint64_t dataSize, bool first)
{
    uint64_t fileFlags
        = (entry.hasModified ? rar5::FileUnixTime : 0) | (entry.unpackedSizeKnown ? 0 : rar5::FileSizeUnknown);
    std::string fields = vint(fileFlags) + vint(entry.unpackedSize) + vint(entry.attributes);
    if (entry.hasModified)
        fields += littleEndian32(static_cast<uint32_t>(entry.modified));
    uint64_t compression = first ? entry.rar5Compression & ~rar5::CompressionSolid : entry.rar5Compression;
    uint64_t host = entry.hostSystem == HostUnix ? rar5::OsUnix : rar5::OsWindows;
    fields += vint(compression) + vint(host) + vint(name.size()) + name;
    return block(vint(rar5::TypeFile) + vint(rar5::BlockHasData) + vint(dataSize) + fields);
}

bool hasCompressedData(const ArchiveEntry& entry)
{
    return entry.kind == EntryKind::File && entry.method != 0x30 && !entry.splitBefore;
}

// The keys of the files' encryption records, per salt and count: an archive's files usually share
// one salt, but each may have its own.
class KeyRing {
public:
    ~KeyRing()
    {
        for (Known& known : keys_) {
            crypto::wipe(known.password);
            crypto::wipe(&known.keys, sizeof known.keys);
        }
    }

    void remember(const FileEncryption& record, const std::string& password, const crypto::Rar5Keys& derived)
    {
        if (find(record, password) != nullptr)
            return;
        if (keys_.size() == mostKeysKept) {
            crypto::wipe(keys_.front().password);
            crypto::wipe(&keys_.front().keys, sizeof keys_.front().keys);
            keys_.pop_front();
        }
        keys_.push_back({password, record.salt, record.log2Count, derived});
    }

    // Throws ERAR_BAD_PASSWORD when the record's check value says the password is wrong.
    crypto::Rar5Keys keysFor(const ArchiveEntry& entry, const std::string& password)
    {
        const FileEncryption& record = *entry.encryption;
        if (const crypto::Rar5Keys* known = find(record, password))
            return *known;
        std::optional<crypto::Rar5Keys> derived = crypto::deriveRar5Keys(password, record.salt, record.log2Count);
        if (!derived)
            fail(ERAR_BAD_DATA, entry.name, "deriving the key: the archive asks for too many iterations");
        if (!record.check.empty()) {
            switch (crypto::checkRar5Password(*derived, record.check)) {
            case crypto::PasswordCheck::Matches: break;
            case crypto::PasswordCheck::WrongPassword:
                fail(ERAR_BAD_PASSWORD, entry.name, "checking the password: it is wrong");
            case crypto::PasswordCheck::Unusable:
                fail(ERAR_BAD_DATA, entry.name, "checking the password: the check value is damaged");
            }
        }
        remember(record, password, *derived);
        return *derived;
    }

private:
    struct Known {
        std::string password;
        std::array<uint8_t, crypto::rar5SaltSize> salt{};
        unsigned log2Count = 0;
        crypto::Rar5Keys keys;
    };

    const crypto::Rar5Keys* find(const FileEncryption& record, const std::string& password) const
    {
        for (const Known& known : keys_)
            if (known.salt == record.salt && known.log2Count == record.log2Count && known.password == password)
                return &known.keys;
        return nullptr;
    }

    std::deque<Known> keys_;
};

// A file of the stream: its entry, its keys when it is encrypted, the size of its data in the
// stream, and the name it has there, which tells libarchive's entries apart.
struct StreamFile {
    StreamFile(ArchiveEntry file, std::optional<crypto::Rar5Keys> fileKeys, uint64_t size, std::string streamName)
        : entry(std::move(file)), keys(fileKeys), dataSize(size), name(std::move(streamName))
    {
    }
    ~StreamFile()
    {
        if (keys)
            crypto::wipe(&*keys, sizeof *keys);
    }
    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;

    ArchiveEntry entry;
    std::optional<crypto::Rar5Keys> keys;
    uint64_t dataSize;
    std::string name;
};

// What libarchive's read callback hands over, piece by piece: the queued headers, each file's data
// decrypted, and the end block once nothing more is queued.
class PlainStream {
public:
    explicit PlainStream(VolumeSet& volumes) : volumeReader_(volumes), piece_(pieceSize)
    {
        queued_.push_back({streamHead()});
    }

    // `file` must stay in place until the stream is done with it.
    void add(const StreamFile& file, bool first)
    {
        queued_.push_back({plainFileHeader(file.entry, file.name, file.dataSize, first)});
        queued_.push_back({{}, &file});
        queued_.push_back({skippedBlock()});
    }

    bool ended() const { return endHanded_; }
    // Why the last read failed, when it was the layer's reading of the volumes.
    const std::optional<LayerFailure>& readFailure() const { return failure_; }

    la_ssize_t serve(archive* reader, const void** out)
    {
        try {
            return nextPiece(out);
        } catch (const LayerFailure& layerFailure) {
            failure_ = layerFailure;
            archive_set_error(reader, EIO, "%s", layerFailure.what());
        } catch (const std::exception& other) {
            failure_ = LayerFailure(ERAR_NO_MEMORY, other.what());
            archive_set_error(reader, ENOMEM, "%s", other.what());
        }
        return -1;
    }

private:
    struct Segment {
        std::string bytes;
        const StreamFile* file = nullptr; // its data, when not null
    };

    la_ssize_t nextPiece(const void** out)
    {
        for (;;) {
            if (data_) {
                if (size_t size = nextDataPiece(); size > 0) {
                    *out = piece_.data();
                    return static_cast<la_ssize_t>(size);
                }
                data_.reset();
            }
            if (queued_.empty()) {
                if (endHanded_)
                    return 0;
                endHanded_ = true;
                queued_.push_back({endBlock()});
            }
            Segment segment = std::move(queued_.front());
            queued_.pop_front();
            if (segment.file != nullptr) {
                data_.emplace(volumeReader_, segment.file->entry, segment.file->keys ? &*segment.file->keys : nullptr);
                dataLeft_ = segment.file->dataSize;
                dataName_ = segment.file->entry.name;
                continue;
            }
            handed_ = std::move(segment.bytes);
            *out = handed_.data();
            return static_cast<la_ssize_t>(handed_.size());
        }
    }

    // Whole pieces are decrypted; what lies past the file's compressed data is not handed over.
    size_t nextDataPiece()
    {
        if (dataLeft_ == 0)
            return 0;
        size_t got = data_->next(piece_.data(), piece_.size());
        if (got == 0)
            fail(ERAR_BAD_DATA, dataName_, "reading the packed data: it ends early");
        size_t size = static_cast<size_t>(std::min<uint64_t>(got, dataLeft_));
        dataLeft_ -= size;
        return size;
    }

    VolumeReader volumeReader_;
    std::deque<Segment> queued_;
    std::string handed_; // the bytes of the last header handed over, kept until the next call
    std::optional<Rar5FileData> data_;
    uint64_t dataLeft_ = 0;
    std::string dataName_;
    std::vector<uint8_t> piece_;
    bool endHanded_ = false;
    std::optional<LayerFailure> failure_;
};

la_ssize_t readStream(archive* reader, void* stream, const void** out)
{
    return static_cast<PlainStream*>(stream)->serve(reader, out);
}

// Discards the bytes of a file decoded only for the state it leaves.
class Discarded final : public UnpackedData {
public:
    void accept(const unsigned char*, size_t) override { }
};

// One stream and the libarchive reader over it, with the files added so far.
class Decoding {
public:
    explicit Decoding(VolumeSet& volumes) : stream(volumes) { }
    ~Decoding()
    {
        if (reader != nullptr)
            archive_read_free(reader);
    }
    Decoding(const Decoding&) = delete;
    Decoding& operator=(const Decoding&) = delete;

    // From the file libarchive stands at on; a deque, so that the stream's pointers to the files
    // it has still to hand over stay valid as files come and go.
    std::deque<StreamFile> files;
    size_t added = 0; // files added to the stream since it began
    PlainStream stream;
    archive* reader = nullptr;
};

class Engine final : public EncryptedRar5Engine {
public:
    Engine(VolumeSet& volumeSet, HeaderWalker::PasswordSource passwordSource)
        : volumes_(volumeSet), password_(std::move(passwordSource)), endReader_(volumeSet)
    {
    }

    void unpack(const ArchiveEntry& entry, const crypto::Rar5Keys& keys, UnpackedData& sink) override;

private:
    std::vector<ArchiveEntry> filesUpTo(const ArchiveEntry& entry);
    std::vector<ArchiveEntry> passedOver(const ArchiveEntry& entry, size_t fromOrdinal);
    void start(const ArchiveEntry& entry);
    const StreamFile& add(const ArchiveEntry& file);
    void decode(const StreamFile& file, UnpackedData& sink);
    [[noreturn]] void failInLibarchive(const ArchiveEntry& entry, const char* step);

    VolumeSet& volumes_;
    HeaderWalker::PasswordSource password_;
    VolumeReader endReader_; // for the block headers that tell where compressed data ends
    KeyRing keyRing_;
    std::unique_ptr<Decoding> decoding_;

    // The walk of its own, for the files the caller passed over.
    SecondWalk secondWalk_{volumes_, password_};
};

void Engine::unpack(const ArchiveEntry& entry, const crypto::Rar5Keys& keys, UnpackedData& sink)
{
    keyRing_.remember(*entry.encryption, password_(), keys);
    try {
        std::vector<ArchiveEntry> files = filesUpTo(entry);
        if (!decoding_)
            start(entry);
        Discarded discarded;
        for (size_t i = 0; i + 1 < files.size(); ++i)
            decode(add(files[i]), discarded);
        decode(add(files.back()), sink);
    } catch (...) {
        // A stream that misses a file, or that libarchive gave up on, would decode the next ones
        // wrongly: it starts again next time.
        decoding_.reset();
        secondWalk_.restart();
        throw;
    }
}

// The files to decode for the entry, the entry last: for a solid file, the files since the last
// one that starts afresh, less those the stream has decoded already.
std::vector<ArchiveEntry> Engine::filesUpTo(const ArchiveEntry& entry)
{
    bool carriesOn = entry.solid && decoding_ && !decoding_->stream.ended() && !decoding_->files.empty()
        && entry.ordinal > decoding_->files.back().entry.ordinal;
    if (!carriesOn)
        decoding_.reset();
    std::vector<ArchiveEntry> files;
    size_t from = carriesOn ? decoding_->files.back().entry.ordinal + 1 : 0;
    if (entry.solid && from < entry.ordinal)
        files = passedOver(entry, from);
    files.push_back(entry);
    // The files before one that starts afresh leave nothing to the state it starts from.
    auto fresh = std::find_if(files.rbegin(), files.rend(), [](const ArchiveEntry& file) { return !file.solid; });
    if (fresh != files.rend()) {
        decoding_.reset();
        files.erase(files.begin(), fresh.base() - 1);
    }
    return files;
}

// The files with compressed data from `fromOrdinal` up to the entry.
std::vector<ArchiveEntry> Engine::passedOver(const ArchiveEntry& entry, size_t fromOrdinal)
{
    return secondWalk_.filesBefore(entry, fromOrdinal, hasCompressedData);
}

void Engine::start(const ArchiveEntry& entry)
{
    auto fresh = std::make_unique<Decoding>(volumes_);
    fresh->reader = archive_read_new();
    if (fresh->reader == nullptr)
        fail(ERAR_NO_MEMORY, entry.name, "decoding: libarchive has no memory for a reader");
    archive_read_support_format_rar5(fresh->reader);
    archive_read_set_read_callback(fresh->reader, readStream);
    archive_read_set_callback_data(fresh->reader, &fresh->stream);
    decoding_ = std::move(fresh);
    if (archive_read_open1(decoding_->reader) != ARCHIVE_OK)
        failInLibarchive(entry, "opening the decrypted data in libarchive");
}

// Queues the file behind the stream's files, its data cut at the end of its compressed blocks.
const StreamFile& Engine::add(const ArchiveEntry& file)
{
    if (file.encrypted && !file.encryption)
        fail(ERAR_UNKNOWN_FORMAT, file.name, "decoding: a file of the solid run is encrypted in an unknown way");
    std::optional<crypto::Rar5Keys> keys;
    if (file.encryption)
        keys = keyRing_.keysFor(file, password_());
    Rar5FileData data(endReader_, file, keys ? &*keys : nullptr);
    uint64_t size = data.size();
    if (keys) {
        auto plainAt
            = [&data](uint64_t offset, uint8_t* buffer, size_t count) { return data.plainAt(offset, buffer, count); };
        size = compressedEnd(plainAt, data.size(), crypto::aesBlockSize, file.name);
    }
    const StreamFile& added = decoding_->files.emplace_back(file, keys, size, std::to_string(decoding_->added));
    decoding_->stream.add(added, decoding_->added++ == 0);
    return added;
}

// Moves libarchive to the file, which must be the next one, and hands its bytes to `sink`.
void Engine::decode(const StreamFile& file, UnpackedData& sink)
{
    archive_entry* header = nullptr;
    if (archive_read_next_header(decoding_->reader, &header) != ARCHIVE_OK)
        failInLibarchive(file.entry, "finding the decrypted file in libarchive");
    const char* name = archive_entry_pathname(header);
    if (name == nullptr || file.name != name)
        fail(ERAR_BAD_DATA, file.entry.name, "finding the decrypted file in libarchive: another file stands there");
    // The stream has handed over the files before it: a long solid run keeps no more than this one.
    while (&decoding_->files.front() != &file)
        decoding_->files.pop_front();
    if (copyEntryData(decoding_->reader, sink) != ARCHIVE_EOF)
        failInLibarchive(file.entry, "decoding the decrypted data");
}

void Engine::failInLibarchive(const ArchiveEntry& entry, const char* step)
{
    if (const std::optional<LayerFailure>& failure = decoding_->stream.readFailure())
        throw *failure;
    const char* message = archive_error_string(decoding_->reader);
    fail(ERAR_BAD_DATA, entry.name,
        std::string(step)
            + " (wrong password or damaged data): " + (message != nullptr ? message : "libarchive failed"));
}

} // namespace

std::unique_ptr<EncryptedRar5Engine> makeEncryptedRar5Engine(VolumeSet& volumes, HeaderWalker::PasswordSource password)
{
    return std::make_unique<Engine>(volumes, std::move(password));
}

} // namespace unrar
