// A thin adapter: it picks the decoder for the entry's version, resets it where a file starts
// afresh, and hands it a reader over the entry's joined, decrypted packed data and a writer into
// the sink. The files of a solid run reach it in the archive's order, unpacked or passed over, so
// the run is decoded once, front to back, whatever the caller asks for.
#include "unrar/engines/Rar4Engine.h"

#include "unrar/Crc32.h"
#include "unrar/LayerFailure.h"
#include "unrar/engines/PackedData.h"
#include "unrar/rar20/Rar20Decoder.h"
#include "unrar/rar29/Rar29Decoder.h"
#include "unrar/unrar.h"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

namespace unrar {
namespace {

bool rar20Version(unsigned unpackVersion)
{
    return unpackVersion == 20 || unpackVersion == 26;
}

bool rar29Version(unsigned unpackVersion)
{
    return unpackVersion == 29 || unpackVersion == 36;
}

// The packed data handed out by a reader over memory.
decoding::PackedReader memoryReader(std::span<const uint8_t> packed, size_t& offset)
{
    return [packed, &offset](std::span<uint8_t> buffer) {
        size_t count = std::min(buffer.size(), packed.size() - offset);
        std::copy_n(packed.begin() + static_cast<std::ptrdiff_t>(offset), count, buffer.begin());
        offset += count;
        return count;
    };
}

// The bytes of a passed-over file go nowhere.
struct DiscardedData final : UnpackedData {
    void accept(const unsigned char*, size_t) override { }
};

class Rar4Engine final : public DecodingEngine {
public:
    Rar4Engine(const VolumeSet& volumes, bool solidArchive, Rar4DecryptorSource decryptors,
        std::function<bool()> passwordKnown)
        : volumes_(volumes), solid_(solidArchive), decryptors_(std::move(decryptors)),
          passwordKnown_(std::move(passwordKnown))
    {
    }

    void unpack(const ArchiveEntry& entry, UnpackedData& sink) override
    {
        catchUp();
        decode(entry, sink);
    }

    std::string linkTarget(const ArchiveEntry& entry) override
    {
        if (entry.unpackedSize > longestLinkTarget)
            fail(ERAR_BAD_DATA, entry.name, "reading the link target: implausibly long");
        CollectedText collector;
        unpack(entry, collector);
        return collector.text;
    }

    void passOver(const ArchiveEntry& entry) override
    {
        if (!solid_ || !rar4EngineDecodes(entry) || seen(entry))
            return;
        if (entry.encrypted && !passwordKnown_()) {
            waiting_.push_back(entry);
            return;
        }
        catchUp();
        decodeIntoNothing(entry);
    }

private:
    bool seen(const ArchiveEntry& entry) const { return started_ && entry.ordinal <= lastOrdinal_; }

    // The files passed over while their password was not known, now that a file is unpacked.
    void catchUp()
    {
        std::vector<ArchiveEntry> waiting = std::move(waiting_);
        waiting_.clear();
        for (const ArchiveEntry& entry : waiting)
            decodeIntoNothing(entry);
    }

    // A passed-over file that does not decode is not reported: the files that depend on it fail in
    // their turn, and the others do not.
    void decodeIntoNothing(const ArchiveEntry& entry)
    {
        DiscardedData nothing;
        try {
            decode(entry, nothing);
        } catch (const LayerFailure&) {
        }
    }

    void decode(const ArchiveEntry& entry, UnpackedData& sink)
    {
        started_ = true;
        lastOrdinal_ = entry.ordinal;
        bool rar20 = rar20Version(entry.unpackVersion);
        if (!rar20 && !rar29Version(entry.unpackVersion))
            fail(ERAR_UNKNOWN_FORMAT, entry.name, "unpacking: a compression version neither decoder knows");
        if (!entry.solid)
            rar20 ? rar20_.reset() : rar29_.reset();
        std::unique_ptr<Rar4Decryptor> decryptor = entry.encrypted ? decryptors_(entry) : nullptr;
        PackedData packed(reader_, entry, std::move(decryptor));
        // The decoder may stop before the claimed end, but an archive that ends before it is cut.
        if (!packed.fitsItsVolumes())
            fail(ERAR_BAD_DATA, entry.name, "unpacking: the packed data reaches past its volume");
        auto read = [&packed](std::span<uint8_t> buffer) { return packed.read(buffer.data(), buffer.size()); };
        auto write = [&sink](std::span<const uint8_t> bytes) { sink.accept(bytes.data(), bytes.size()); };
        const char* method = rar20 ? "unpacking the RAR 2.0 data: " : "unpacking the RAR 2.9 data: ";
        try {
            if (rar20)
                rar20_.decodeFile(packed.size(), read, entry.unpackedSize, write);
            else
                rar29_.decodeFile(packed.size(), read, entry.unpackedSize, write);
        } catch (const rar29::UnknownFilter& unknown) {
            fail(ERAR_UNKNOWN_FORMAT, entry.name,
                std::string(method) + unknown.what()
                    + " (the file asks for a filter program of its own, which only the archiver's virtual machine "
                      "runs)");
        } catch (const decoding::DamagedData& damaged) {
            // Encrypted data keeps no check value: a wrong password shows only here.
            const char* cause = entry.encrypted ? " (wrong password or damaged data)" : "";
            fail(ERAR_BAD_DATA, entry.name, std::string(method) + damaged.what() + cause);
        }
    }

    const VolumeSet& volumes_;
    VolumeReader reader_{volumes_};
    bool solid_;
    Rar4DecryptorSource decryptors_;
    std::function<bool()> passwordKnown_;
    rar20::Rar20Decoder rar20_;
    rar29::Rar29Decoder rar29_;
    bool started_ = false;
    size_t lastOrdinal_ = 0; // of the last file of the run the engine decoded or was passed
    std::vector<ArchiveEntry> waiting_;
};

} // namespace

bool rar4EngineDecodes(const ArchiveEntry& entry)
{
    return (entry.kind == EntryKind::File || entry.kind == EntryKind::Symlink) && !entry.splitBefore
        && entry.method != 0x30 && rar4VersionDecoded(entry.unpackVersion);
}

std::unique_ptr<DecodingEngine> makeRar4Engine(
    const VolumeSet& volumes, bool solidArchive, Rar4DecryptorSource decryptors, std::function<bool()> passwordKnown)
{
    return std::make_unique<Rar4Engine>(volumes, solidArchive, std::move(decryptors), std::move(passwordKnown));
}

std::string unpackRar4Comment(const PackedComment& comment)
{
    bool rar20 = rar20Version(comment.unpackVersion);
    if (!rar20 && !rar29Version(comment.unpackVersion))
        fail(ERAR_UNKNOWN_FORMAT, "archive comment", "unpacking: a compression version neither decoder knows");
    std::string text;
    size_t offset = 0;
    decoding::PackedReader read = memoryReader(
        std::span(reinterpret_cast<const uint8_t*>(comment.packed.data()), comment.packed.size()), offset);
    auto write = [&text](std::span<const uint8_t> bytes) { text.append(bytes.begin(), bytes.end()); };
    try {
        if (rar20) {
            rar20::Rar20Decoder decoder;
            decoder.decodeFile(comment.packed.size(), read, comment.unpackedSize, write);
        } else {
            rar29::Rar29Decoder decoder;
            decoder.decodeFile(comment.packed.size(), read, comment.unpackedSize, write);
        }
    } catch (const rar29::UnknownFilter& unknown) {
        fail(ERAR_UNKNOWN_FORMAT, "archive comment", std::string("unpacking: ") + unknown.what());
    } catch (const decoding::DamagedData& damaged) {
        fail(ERAR_BAD_DATA, "archive comment", std::string("unpacking: ") + damaged.what());
    }
    uint32_t crc = crc32Of(0, text.data(), text.size());
    if ((comment.crcIsShort ? (crc & 0xFFFF) : crc) != comment.crc)
        fail(ERAR_BAD_DATA, "archive comment", "unpacking: CRC mismatch");
    return text;
}

} // namespace unrar
