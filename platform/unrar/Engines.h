// The two decoding engines behind the layer. The layer's own header walk decides what to unpack;
// an engine only turns an entry's packed bytes into unpacked ones.
#ifndef MOLBRIN_UNRAR_ENGINES_H
#define MOLBRIN_UNRAR_ENGINES_H

#include "platform/unrar/ArchiveEntry.h"
#include "platform/unrar/Blocks.h"
#include "platform/unrar/VolumeSet.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace unrar {

// Receives the unpacked bytes of one entry, in order; throws to abandon the entry.
class UnpackedData {
public:
    virtual ~UnpackedData() = default;
    virtual void accept(const unsigned char* data, size_t size) = 0;
};

class DecodingEngine {
public:
    virtual ~DecodingEngine() = default;
    // Throws ERAR_BAD_DATA for damaged data, ERAR_UNKNOWN_FORMAT for what the engine cannot decode.
    virtual void unpack(const ArchiveEntry& entry, UnpackedData& sink) = 0;
    // RAR 4 keeps a link's target as the entry's data.
    virtual std::string linkTarget(const ArchiveEntry& entry) = 0;
};

// The RAR 2.x to 4.x compression versions the engines decode (RAR 1.5's, 15, none of them does).
inline constexpr unsigned oldestDecodedRar4Version = 20;
inline constexpr unsigned newestDecodedRar4Version = 36;
inline bool rar4VersionDecoded(unsigned unpackVersion)
{
    return unpackVersion >= oldestDecodedRar4Version && unpackVersion <= newestDecodedRar4Version;
}

// Stored (uncompressed) data needs no decoder: it is copied straight from the volumes.
std::unique_ptr<DecodingEngine> makeStoredEngine(const VolumeSet& volumes);
// libarchive, streaming through the volumes in order; entries are matched by their position.
std::unique_ptr<DecodingEngine> makeLibarchiveEngine(const std::vector<VolumeLocation>& volumes);
// libunarr, for one-volume RAR 2.x to 4.x archives; entries are found by their header's offset.
std::unique_ptr<DecodingEngine> makeUnarrEngine(const std::string& path);

// A RAR 2.x or 3.x comment packed with the archive's own compression, unpacked by libunarr.
// Throws ERAR_UNKNOWN_FORMAT or ERAR_BAD_DATA when it cannot be decoded.
std::string unpackCompressedComment(const PackedComment& comment);

} // namespace unrar

#endif
