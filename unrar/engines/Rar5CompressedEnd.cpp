/*
 * Walks the chain of compressed blocks in padded data and returns the offset where the last one
 * ends. compressedEnd asks its callback for a few bytes at each block's start, parseHeader checks
 * and measures the header, and the sum of header and data sizes gives the next start. Block
 * contents are skipped, so the callback must serve growing offsets with gaps between them.
 */
#include "unrar/engines/Rar5CompressedEnd.h"

#include "unrar/LayerFailure.h"
#include "unrar/unrar.h"

#include <array>

namespace unrar {
namespace {

constexpr uint8_t lastBlockFlag = 0x40;
constexpr size_t longestBlockHeader = 2 + 3;

[[noreturn]] void broken(const std::string& name, const char* what)
{
    fail(ERAR_BAD_DATA, name,
        std::string("finding the end of the compressed data (wrong password or damaged data): ") + what);
}

struct BlockHeader {
    uint8_t flags = 0;
    size_t headerSize = 0;
    uint64_t dataSize = 0;
};

// The header at the front of `bytes`, `available` of them read.
BlockHeader parseHeader(const std::array<uint8_t, longestBlockHeader>& bytes, size_t available, const std::string& name)
{
    BlockHeader header;
    header.flags = bytes[0];
    // Flags 0x48 give ((0x48 >> 3) & 7) + 1 = 2 size bytes and a header of 4 bytes. Refusing more
    // than 3 also keeps the loop below inside the five-byte array.
    size_t sizeBytes = ((header.flags >> 3) & 7) + 1;
    if (sizeBytes > 3)
        broken(name, "a block header with an unknown size field");
    header.headerSize = 2 + sizeBytes;
    if (available < header.headerSize)
        broken(name, "a block header cut short");
    // With flags 0x48 and size bytes 0x34 0x12, the size is 0x1234 and the check byte must be 0x5A
    // ^ 0x48 ^ 0x34 ^ 0x12 = 0x34.
    uint8_t check = 0x5A ^ header.flags;
    for (size_t i = 0; i < sizeBytes; ++i) {
        header.dataSize |= static_cast<uint64_t>(bytes[2 + i]) << (8 * i);
        check ^= bytes[2 + i];
    }
    if (check != bytes[1])
        broken(name, "a block header whose check byte does not match");
    return header;
}

} // namespace

uint64_t compressedEnd(const PlainBytesAt& plainAt, uint64_t paddedSize, uint64_t blockSize, const std::string& name)
{
    uint64_t position = 0;
    bool last = false;
    while (!last && position < paddedSize) {
        std::array<uint8_t, longestBlockHeader> bytes{};
        size_t available = plainAt(position, bytes.data(), bytes.size());
        BlockHeader header = parseHeader(bytes, available, name);
        // A header takes at least 3 bytes, so even an empty block moves the position on and the
        // loop ends.
        uint64_t end = position + header.headerSize + header.dataSize;
        if (end > paddedSize)
            broken(name, "a block that runs past the data");
        position = end;
        last = (header.flags & lastBlockFlag) != 0;
    }
    // The position never exceeds paddedSize, so the subtraction cannot wrap. With 64 padded bytes
    // and blocks of 16, an end at 50 leaves 14 and passes; an end at 48 leaves 16 and fails.
    if (paddedSize - position >= blockSize)
        broken(name, "more than the padding behind the last block");
    return position;
}

} // namespace unrar
