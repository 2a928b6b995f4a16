#include "unrar/engines/StoredEngine.h"

#include "unrar/Crc32.h"
#include "unrar/LayerFailure.h"
#include "unrar/engines/PackedData.h"
#include "unrar/unrar.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace unrar {
namespace {

// A whole number of cipher blocks, and small enough to stay in the processor's cache from the read
// through the CRC to the write: 2 GiB stored took 0.52 s in pieces of 1 MiB, 0.41 s in pieces of
// 256 KiB (cp: 0.35 s).
constexpr size_t chunkSize = 256 * 1024;

bool decryptedHere(const ArchiveEntry& entry)
{
    return entry.encrypted && !entry.encryption;
}

class StoredEngine final : public DecodingEngine {
public:
    StoredEngine(const VolumeSet& volumeSet, Rar4DecryptorSource source)
        : volumes_(volumeSet), decryptors_(std::move(source))
    {
    }

    void unpack(const ArchiveEntry& entry, UnpackedData& sink) override
    {
        if (!decryptedHere(entry)) {
            copy(entry, PackedData(volumes_, entry, nullptr), sink);
            return;
        }
        // The encrypted data is padded to a whole block; the file is what comes before the padding.
        PackedData data(volumes_, entry, decryptors_(entry));
        if (data.size() < entry.unpackedSize || data.size() - entry.unpackedSize >= data.blockSize())
            fail(ERAR_BAD_DATA, entry.name, "decrypting: the packed size does not fit the file's size");
        CrcKeeper kept(sink);
        copy(entry, std::move(data), kept, entry.unpackedSize);
        // No check value tells a wrong password: the CRC is all there is.
        if (entry.hasDataCrc && kept.crc != entry.dataCrc)
            fail(ERAR_BAD_DATA, entry.name, "unpacking: CRC mismatch (wrong password or damaged data)");
    }

    std::string linkTarget(const ArchiveEntry& entry) override
    {
        if (entry.packedSize > longestLinkTarget)
            fail(ERAR_BAD_DATA, entry.name, "reading the link target: implausibly long");
        CollectedText collector;
        unpack(entry, collector);
        return collector.text;
    }

private:
    struct CrcKeeper final : UnpackedData {
        explicit CrcKeeper(UnpackedData& next) : sink(next) { }
        void accept(const unsigned char* data, size_t size) override
        {
            crc = crc32Of(crc, data, size);
            sink.accept(data, size);
        }
        UnpackedData& sink;
        uint32_t crc = 0;
    };

    // Hands on the first `limit` bytes of the data, all of it by default.
    void copy(const ArchiveEntry& entry, PackedData data, UnpackedData& sink, uint64_t limit = UINT64_MAX)
    {
        uint64_t left = std::min(limit, data.size());
        if (buffer_.size() < std::min<uint64_t>(data.size(), chunkSize))
            buffer_.resize(static_cast<size_t>(std::min<uint64_t>(data.size(), chunkSize)));
        while (left > 0) {
            size_t got = data.read(buffer_.data(), buffer_.size());
            if (got == 0)
                fail(ERAR_BAD_DATA, entry.name, "copying stored data: the data ends early");
            size_t handed = static_cast<size_t>(std::min<uint64_t>(got, left));
            sink.accept(buffer_.data(), handed);
            left -= handed;
        }
    }

    VolumeReader volumes_;
    Rar4DecryptorSource decryptors_;
    std::vector<unsigned char> buffer_;
};

} // namespace

std::unique_ptr<DecodingEngine> makeStoredEngine(const VolumeSet& volumes, Rar4DecryptorSource decryptors)
{
    return std::make_unique<StoredEngine>(volumes, std::move(decryptors));
}

} // namespace unrar
