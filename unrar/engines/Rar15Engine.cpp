#include "unrar/engines/Rar15Engine.h"

#include "unrar/LayerFailure.h"
#include "unrar/engines/PackedData.h"
#include "unrar/rar15/Rar15Decoder.h"
#include "unrar/unrar.h"

#include <utility>

namespace unrar {
namespace {

class Rar15Engine final : public DecodingEngine {
public:
    Rar15Engine(const VolumeSet& volumes, bool solidArchive, Rar4DecryptorSource decryptors)
        : volumes_(volumes), solid_(solidArchive), decryptors_(std::move(decryptors))
    {
    }

    void unpack(const ArchiveEntry& entry, UnpackedData& sink) override
    {
        // In a solid archive the decoder's state after a file is what the next one builds on. A
        // file skipped before this one leaves that state short, and the data then fails its CRC;
        // after a file that failed, the decoder refuses the rest.
        if (!solid_)
            decoder_.reset();
        std::unique_ptr<Rar4Decryptor> decryptor = entry.encrypted ? decryptors_(entry) : nullptr;
        PackedData packed(reader_, entry, std::move(decryptor));
        try {
            decoder_.decodeFile(
                packed.size(),
                [&packed](std::span<uint8_t> buffer) { return packed.read(buffer.data(), buffer.size()); },
                entry.unpackedSize,
                [&sink](std::span<const uint8_t> bytes) { sink.accept(bytes.data(), bytes.size()); });
        } catch (const rar15::DamagedData& damaged) {
            fail(ERAR_BAD_DATA, entry.name, std::string("unpacking the RAR 1.5 data: ") + damaged.what());
        }
    }

    std::string linkTarget(const ArchiveEntry& entry) override
    {
        fail(ERAR_UNKNOWN_FORMAT, entry.name, "reading the link target: RAR 1.5 archives keep no links");
    }

private:
    const VolumeSet& volumes_;
    VolumeReader reader_{volumes_};
    bool solid_;
    Rar4DecryptorSource decryptors_;
    rar15::Rar15Decoder decoder_;
};

} // namespace

std::unique_ptr<DecodingEngine> makeRar15Engine(
    const VolumeSet& volumes, bool solidArchive, Rar4DecryptorSource decryptors)
{
    return std::make_unique<Rar15Engine>(volumes, solidArchive, std::move(decryptors));
}

} // namespace unrar
