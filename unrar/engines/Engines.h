// What every decoding engine behind the layer offers. The layer's own header walk decides what to
// unpack; an engine only turns an entry's packed bytes into unpacked ones. Each engine's maker is
// declared in its own header.
#pragma once

#include "unrar/headers/ArchiveEntry.h"
#include "unrar/headers/Blocks.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace unrar {

// Receives the unpacked bytes of one entry, in order; throws to abandon the entry.
class UnpackedData {
public:
    virtual ~UnpackedData() = default;
    virtual void accept(const unsigned char* data, size_t size) = 0;
};

// A link's target is unpacked like a file's data and kept as text; one longer than this is damage,
// not a path.
inline constexpr uint64_t longestLinkTarget = 64 * 1024;

struct CollectedText final : UnpackedData {
    std::string text;
    void accept(const unsigned char* data, size_t size) override
    {
        text.append(reinterpret_cast<const char*>(data), size);
    }
};

class DecodingEngine {
public:
    virtual ~DecodingEngine() = default;
    // Throws ERAR_BAD_DATA for damaged data, ERAR_UNKNOWN_FORMAT for what the engine cannot decode.
    virtual void unpack(const ArchiveEntry& entry, UnpackedData& sink) = 0;
    // RAR 4 keeps a link's target as the entry's data.
    virtual std::string linkTarget(const ArchiveEntry& entry) = 0;
    // The caller moves past the entry without unpacking it. An engine whose later files build on
    // this one's data decodes it into nothing, failures unreported; the others do nothing.
    virtual void passOver(const ArchiveEntry& /*entry*/) { }
};

// The RAR 2.x to 4.x compression versions (RAR 2.0's and RAR 2.9's methods, unrar/rar20 and rar29);
// RAR 1.5's has a decoder of its own.
inline constexpr unsigned rar15Version = 15;
inline constexpr unsigned oldestDecodedRar4Version = 20;
inline constexpr unsigned newestDecodedRar4Version = 36;
inline bool rar4VersionDecoded(unsigned unpackVersion)
{
    return unpackVersion >= oldestDecodedRar4Version && unpackVersion <= newestDecodedRar4Version;
}

} // namespace unrar
