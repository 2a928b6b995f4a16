#include "unrar/engines/StoredEngine.h"

#include "unrar/input/InputFile.h"
#include "unrar/LayerFailure.h"
#include "unrar/unrar.h"

#include <algorithm>
#include <vector>

namespace unrar {
namespace {

constexpr size_t chunkSize = 1024 * 1024;
constexpr uint64_t longestLinkTarget = 64 * 1024;

class StoredEngine final : public DecodingEngine {
public:
    explicit StoredEngine(const VolumeSet& volumeSet) : volumes(volumeSet) { }

    void unpack(const ArchiveEntry& entry, UnpackedData& sink) override
    {
        for (const DataPart& part : entry.parts) {
            if (buffer.size() < std::min<uint64_t>(part.size, chunkSize))
                buffer.resize(static_cast<size_t>(std::min<uint64_t>(part.size, chunkSize)));
            InputFile& file = volumeFile(part.volumeIndex);
            for (uint64_t done = 0; done < part.size;) {
                size_t wanted = static_cast<size_t>(std::min<uint64_t>(part.size - done, buffer.size()));
                if (file.readAt(part.offset + done, buffer.data(), wanted) != wanted)
                    fail(ERAR_BAD_DATA, entry.name, "copying stored data: the archive ends inside it");
                sink.accept(buffer.data(), wanted);
                done += wanted;
            }
        }
    }

    std::string linkTarget(const ArchiveEntry& entry) override
    {
        if (entry.packedSize > longestLinkTarget)
            fail(ERAR_BAD_DATA, entry.name, "reading the link target: implausibly long");
        struct Collector final : UnpackedData {
            std::string text;
            void accept(const unsigned char* data, size_t size) override
            {
                text.append(reinterpret_cast<const char*>(data), size);
            }
        } collector;
        unpack(entry, collector);
        return collector.text;
    }

private:
    InputFile& volumeFile(size_t index)
    {
        if (!openFile.isOpen() || openIndex != index) {
            openFile = InputFile(volumes.location(index).path);
            openIndex = index;
        }
        return openFile;
    }

    const VolumeSet& volumes;
    InputFile openFile;
    size_t openIndex = 0;
    std::vector<unsigned char> buffer;
};

} // namespace

std::unique_ptr<DecodingEngine> makeStoredEngine(const VolumeSet& volumes)
{
    return std::make_unique<StoredEngine>(volumes);
}

} // namespace unrar
