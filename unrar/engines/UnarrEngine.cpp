// Every file goes to libunarr inside a plain archive assembled in memory. A file that starts
// afresh (no solid flag) gets an archive of its own: its packed data is all the memory it takes. A
// file that carries on the compression of the files before it (solid) is added behind them, in the
// same archive and for the same libunarr reader, which goes on from the state they left; files the
// caller passed over are found by a second walk and decoded all the same. That archive holds the
// run from its first file up to the one asked for. libunarr reads the memory it was given when it
// opened the archive, so a solid run's archive takes at once the room the whole set of volumes
// could fill; the pages not yet written stay out of resident memory.
#include "unrar/engines/UnarrEngine.h"

#include "unrar/Crc32.h"
#include "unrar/LayerFailure.h"
#include "unrar/engines/PackedData.h"
#include "unrar/engines/PlainRar4Archive.h"
#include "unrar/headers/SecondWalk.h"
#include "unrar/input/InputFile.h"
#include "unrar/unrar.h"

#include <unarr.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace unrar {
namespace {

constexpr size_t chunkSize = 1024 * 1024;
// libunarr adds the high 32 bits of a large file's sizes to the low ones instead of shifting them.
constexpr uint64_t largestSizeUnarrReads = 0xFFFFFFFF;
// What the headers written here may take beyond the volumes' own sizes.
constexpr uint64_t spareRoom = 64 * 1024;

// libunarr's reader over an archive in memory.
class UnarrReader {
public:
    UnarrReader(const PlainRar4Archive& archive, const std::string& name)
    {
        stream_ = ar_open_memory(archive.bytes(), static_cast<size_t>(archive.room()));
        reader_ = stream_ != nullptr ? ar_open_rar_archive(stream_) : nullptr;
        if (reader_ == nullptr) {
            if (stream_ != nullptr)
                ar_close(stream_);
            fail(ERAR_BAD_DATA, name, "opening the assembled archive in libunarr: refused");
        }
    }
    ~UnarrReader()
    {
        ar_close_archive(reader_);
        ar_close(stream_);
    }
    UnarrReader(const UnarrReader&) = delete;
    UnarrReader& operator=(const UnarrReader&) = delete;

    ar_archive* get() const { return reader_; }

private:
    ar_stream* stream_ = nullptr;
    ar_archive* reader_ = nullptr;
};

// Whether the entry's data goes to libunarr: compressed files and links of the versions it decodes.
bool decodedByUnarr(const ArchiveEntry& entry)
{
    return (entry.kind == EntryKind::File || entry.kind == EntryKind::Symlink) && !entry.splitBefore
        && entry.method != 0x30 && rar4VersionDecoded(entry.unpackVersion);
}

std::unique_ptr<PlainRar4Archive> plainArchive(bool solid, uint64_t wished, uint64_t needed)
{
    if (wished > needed) {
        try {
            return std::make_unique<PlainRar4Archive>(solid, wished);
        } catch (const LayerFailure&) {
            // Less room, then: the run takes a larger archive when it outgrows this one.
        }
    }
    return std::make_unique<PlainRar4Archive>(solid, needed);
}

// A file of the run: where it lies in the run's archive, and how much of its data is kept there.
// Its entry stays while that size may still change: until the file has decoded whole, or has
// failed with all its data kept.
struct RunFile {
    std::unique_ptr<ArchiveEntry> entry;
    uint64_t headerOffset = 0;
    uint64_t packedSize = 0;
    uint64_t keptSize = 0;
};

class UnarrEngine final : public DecodingEngine {
public:
    UnarrEngine(VolumeSet& volumeSet, bool solid, Rar4DecryptorSource source, HeaderWalker::PasswordSource password)
        : volumes_(volumeSet), volumeReader_(volumeSet), solidArchive_(solid), decryptors_(std::move(source)),
          headersPassword_(std::move(password)), buffer_(chunkSize)
    {
    }

    void unpack(const ArchiveEntry& entry, UnpackedData& sink) override;
    std::string linkTarget(const ArchiveEntry& entry) override;

private:
    void bringRunTo(const ArchiveEntry& entry);
    std::vector<ArchiveEntry> passedOverBefore(const ArchiveEntry& entry, size_t fromOrdinal);
    std::unique_ptr<Rar4Decryptor> decryptorFor(const ArchiveEntry& entry);
    void addToRun(const ArchiveEntry& entry);
    void startRun(const ArchiveEntry& entry, uint64_t packedSize);
    void makeRoom(const ArchiveEntry& entry, uint64_t packedSize);
    uint64_t roomOfTheVolumes();
    void dropRun();
    bool keepOneMoreByte(size_t index);
    bool readerAtLast(const ArchiveEntry& entry);
    bool decodePassedOver();
    bool decodeLast(const ArchiveEntry& entry, UnpackedData& sink, uint64_t& handed);

    VolumeSet& volumes_;
    VolumeReader volumeReader_;
    bool solidArchive_;
    Rar4DecryptorSource decryptors_;
    HeaderWalker::PasswordSource headersPassword_;

    // The walk of its own, for the files the caller passed over.
    SecondWalk secondWalk_{volumes_, headersPassword_};

    // The run: its archive, its files, and the reader over it.
    std::unique_ptr<PlainRar4Archive> plain_;
    std::vector<RunFile> run_;
    size_t lastOrdinal_ = 0; // of the run's last file
    std::unique_ptr<UnarrReader> reader_;
    size_t parsed_ = 0; // files of the run the reader has reached
    std::optional<uint64_t> volumesRoom_;
    std::vector<unsigned char> buffer_;
};

void UnarrEngine::unpack(const ArchiveEntry& entry, UnpackedData& sink)
{
    if (entry.packedSize > largestSizeUnarrReads || entry.unpackedSize > largestSizeUnarrReads)
        fail(ERAR_UNKNOWN_FORMAT, entry.name, "unpacking: libunarr misreads the sizes of files of 4 GiB and more");
    bringRunTo(entry);
    // Encrypted data keeps no check value: a wrong password shows only here.
    const char* failure = entry.encrypted ? "unpacking in libunarr: wrong password or damaged data"
                                          : "unpacking in libunarr: damaged data or a method it cannot decode";
    for (uint64_t handed = 0;;) {
        if (!readerAtLast(entry))
            continue;
        bool decoded = decodeLast(entry, sink, handed);
        if (!decoded && keepOneMoreByte(run_.size() - 1))
            continue;
        run_.back().entry.reset();
        if (!decoded)
            fail(ERAR_BAD_DATA, entry.name, failure);
        return;
    }
}

std::string UnarrEngine::linkTarget(const ArchiveEntry& entry)
{
    if (entry.unpackedSize > longestLinkTarget)
        fail(ERAR_BAD_DATA, entry.name, "reading the link target: implausibly long");
    CollectedText collector;
    unpack(entry, collector);
    return collector.text;
}

// Adds the entry to the run, after the files before it that the caller passed over, when it
// carries on their compression.
void UnarrEngine::bringRunTo(const ArchiveEntry& entry)
{
    if (!run_.empty() && entry.ordinal <= lastOrdinal_) {
        // Asked again for a file of the run: it is built again from the start of the archive.
        dropRun();
        secondWalk_.restart();
    }
    try {
        bool follows = !run_.empty() && entry.ordinal == lastOrdinal_ + 1;
        if (entry.solid && !follows) {
            size_t from = run_.empty() ? 0 : lastOrdinal_ + 1;
            for (const ArchiveEntry& passedOver : passedOverBefore(entry, from))
                addToRun(passedOver);
        }
        addToRun(entry);
    } catch (...) {
        // A run that misses a file would decode the next ones wrongly: it starts again next time.
        dropRun();
        secondWalk_.restart();
        throw;
    }
}

// The files from `fromOrdinal` up to the entry whose data libunarr decodes.
std::vector<ArchiveEntry> UnarrEngine::passedOverBefore(const ArchiveEntry& entry, size_t fromOrdinal)
{
    std::vector<ArchiveEntry> found = secondWalk_.filesBefore(entry, fromOrdinal, decodedByUnarr);
    // The files before the last one that starts afresh leave nothing to the state it starts from.
    auto fresh = std::find_if(found.rbegin(), found.rend(), [](const ArchiveEntry& file) { return !file.solid; });
    if (fresh != found.rend())
        found.erase(found.begin(), fresh.base() - 1);
    return found;
}

std::unique_ptr<Rar4Decryptor> UnarrEngine::decryptorFor(const ArchiveEntry& entry)
{
    return entry.encrypted ? decryptors_(entry) : nullptr;
}

void UnarrEngine::addToRun(const ArchiveEntry& entry)
{
    RunFile file{std::make_unique<ArchiveEntry>(entry)};
    PackedData data(volumeReader_, entry, decryptorFor(entry));
    // The archive is sized by the data's claimed size: a claim past the volume's end would have it
    // reserve gigabytes for bytes that are not there.
    if (!data.fitsItsVolumes())
        fail(ERAR_BAD_DATA, entry.name, "assembling the archive for libunarr: the packed data reaches past its volume");
    file.packedSize = file.keptSize = data.size();
    if (!entry.solid || run_.empty())
        startRun(entry, data.size());
    else if (plain_->sizeWith(entry, data.size()) > plain_->room())
        makeRoom(entry, data.size());
    file.headerOffset = plain_->append(entry, data);
    // libunarr carries the bytes it has read ahead at the end of a solid file over into the next
    // file, where they would stand before that file's own data. Without encryption there are
    // none; encrypted data ends with the cipher's padding, which RAR writes as zeros, so those go.
    // A file whose own data ends with a zero then fails, and gets its zeros back one by one.
    if (solidArchive_ && data.blockSize() > 1) {
        file.keptSize -= plain_->trailingZerosOfLast(data.blockSize() - 1);
        plain_->cutLast(entry, file.keptSize);
    }
    run_.push_back(std::move(file));
    lastOrdinal_ = entry.ordinal;
}

// A solid archive's run may grow to the whole archive, and growing means decoding it again: its
// archive takes the room of the volumes at once. Any other file takes the room it needs.
void UnarrEngine::startRun(const ArchiveEntry& entry, uint64_t packedSize)
{
    dropRun();
    uint64_t needed = PlainRar4Archive::sizeOfOne(entry, packedSize);
    plain_ = plainArchive(solidArchive_, solidArchive_ ? roomOfTheVolumes() : needed, needed);
}

// A run that outgrows its archive moves to one twice as large, and a new reader there decodes
// the run's files again, in order, up to the new one.
void UnarrEngine::makeRoom(const ArchiveEntry& entry, uint64_t packedSize)
{
    uint64_t needed = plain_->sizeWith(entry, packedSize);
    auto larger = std::make_unique<PlainRar4Archive>(*plain_, std::max(needed, 2 * plain_->room()));
    reader_.reset();
    plain_ = std::move(larger);
}

uint64_t UnarrEngine::roomOfTheVolumes()
{
    if (!volumesRoom_) {
        uint64_t total = spareRoom;
        for (const VolumeLocation& volume : volumes_.foreseeableVolumes()) {
            try {
                total += InputFile(volume.path).size();
            } catch (const LayerFailure&) {
                // A volume that cannot be opened now adds nothing; the run grows when it needs to.
            }
        }
        volumesRoom_ = total;
    }
    return *volumesRoom_;
}

void UnarrEngine::dropRun()
{
    reader_.reset();
    plain_.reset();
    run_.clear();
}

// The file's data was cut too short: one more of its zeros is kept, the run's archive is written
// again from it on, and a new reader decodes the run again. False when nothing more can be kept.
// The files after it must still have their entries, which they have unless one of them decoded
// after a try at this one was cut short by the caller.
bool UnarrEngine::keepOneMoreByte(size_t index)
{
    bool entriesKept = std::all_of(run_.begin() + static_cast<std::ptrdiff_t>(index), run_.end(),
        [](const RunFile& file) { return file.entry != nullptr; });
    if (!entriesKept || run_[index].keptSize == run_[index].packedSize)
        return false;
    ++run_[index].keptSize;
    plain_->truncateTo(run_[index].headerOffset);
    for (size_t i = index; i < run_.size(); ++i) {
        const ArchiveEntry& file = *run_[i].entry;
        PackedData data(volumeReader_, file, decryptorFor(file));
        run_[i].headerOffset = plain_->append(file, data);
        plain_->cutLast(file, run_[i].keptSize);
    }
    reader_.reset();
    return true;
}

// Brings the reader to the run's last file, decoding the files before it that it has not reached:
// each one's data shapes the state the next starts from. False when one of them had to be written
// again, and the reader starts over.
bool UnarrEngine::readerAtLast(const ArchiveEntry& entry)
{
    if (!reader_) {
        reader_ = std::make_unique<UnarrReader>(*plain_, entry.name);
        parsed_ = 0;
    }
    while (parsed_ < run_.size()) {
        if (!ar_parse_entry(reader_->get())
            || ar_entry_get_offset(reader_->get()) != static_cast<off64_t>(run_[parsed_].headerOffset)) {
            reader_.reset();
            fail(ERAR_BAD_DATA, entry.name, "finding the file in libunarr");
        }
        if (++parsed_ == run_.size())
            break;
        // A file passed over that does not decode is not reported here: the file asked for, which
        // starts from the state it leaves, fails in its turn.
        if (!decodePassedOver() && keepOneMoreByte(parsed_ - 1))
            return false;
        run_[parsed_ - 1].entry.reset();
    }
    if (ar_entry_get_size(reader_->get()) != entry.unpackedSize)
        fail(ERAR_BAD_DATA, entry.name, "finding the file in libunarr: it reports another size");
    return true;
}

bool UnarrEngine::decodePassedOver()
{
    uint64_t left = ar_entry_get_size(reader_->get());
    while (left > 0) {
        size_t part = static_cast<size_t>(std::min<uint64_t>(left, buffer_.size()));
        if (!ar_entry_uncompress(reader_->get(), buffer_.data(), part))
            return false;
        left -= part;
    }
    return true;
}

// Hands over the file's bytes past the `handed` ones that an earlier try gave already. False when
// libunarr fails.
bool UnarrEngine::decodeLast(const ArchiveEntry& entry, UnpackedData& sink, uint64_t& handed)
{
    for (uint64_t done = 0; done < entry.unpackedSize;) {
        size_t part = static_cast<size_t>(std::min<uint64_t>(entry.unpackedSize - done, buffer_.size()));
        if (!ar_entry_uncompress(reader_->get(), buffer_.data(), part))
            return false;
        if (done + part > handed) {
            size_t known = static_cast<size_t>(handed > done ? handed - done : 0);
            sink.accept(buffer_.data() + known, part - known);
            handed = done + part;
        }
        done += part;
    }
    return true;
}

} // namespace

std::unique_ptr<DecodingEngine> makeUnarrEngine(
    VolumeSet& volumes, bool solidArchive, Rar4DecryptorSource decryptors, HeaderWalker::PasswordSource headersPassword)
{
    return std::make_unique<UnarrEngine>(volumes, solidArchive, std::move(decryptors), std::move(headersPassword));
}

std::string unpackCompressedComment(const PackedComment& comment)
{
    if (!rar4VersionDecoded(comment.unpackVersion))
        fail(ERAR_UNKNOWN_FORMAT, "archive comment", "unpacking: a compression version neither engine decodes");
    ArchiveEntry file;
    file.name = "c";
    file.unpackedSize = comment.unpackedSize;
    file.hostSystem = HostMsDos;
    file.dataCrc = comment.crc;
    file.dosTime = 0x00210000; // 1980-01-01
    file.unpackVersion = comment.unpackVersion;
    file.method = comment.method;
    file.attributes = 0x20;
    // libunarr checks a full CRC-32, which old comments do not keep: it is left to stand at the
    // end of the data, unpacked one byte short, and the short CRC is checked here instead.
    std::string archive = plainOneFileArchive(file, comment.packed);
    ar_stream* stream = ar_open_memory(archive.data(), archive.size());
    ar_archive* reader = stream != nullptr ? ar_open_rar_archive(stream) : nullptr;
    std::string text(comment.unpackedSize, '\0');
    bool unpacked = reader != nullptr && ar_parse_entry(reader);
    if (unpacked && !text.empty()) {
        size_t body = comment.crcIsShort ? text.size() - 1 : text.size();
        unpacked = ar_entry_uncompress(reader, text.data(), body);
        if (unpacked && comment.crcIsShort)
            ar_entry_uncompress(reader, text.data() + body, 1);
    }
    if (reader != nullptr)
        ar_close_archive(reader);
    if (stream != nullptr)
        ar_close(stream);
    if (!unpacked)
        fail(ERAR_BAD_DATA, "archive comment", "unpacking in libunarr");
    uint32_t crc = crc32Of(0, text.data(), text.size());
    if ((comment.crcIsShort ? (crc & 0xFFFF) : crc) != comment.crc)
        fail(ERAR_BAD_DATA, "archive comment", "unpacking: CRC mismatch");
    return text;
}

} // namespace unrar
