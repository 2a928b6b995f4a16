/*
 * Finds a RAR signature in a byte vector, walks the blocks behind it and picks out their header
 * fields. walkBlocks passes each Block to its visitor, and from such a block readFileHeader and
 * slice fetch a file's fields and bytes. Header fields go through little and copied ranges through
 * slice, so the bounds checks sit in those two.
 */
#include "tests/support/PackedStreams.h"

#include <algorithm>
#include <stdexcept>

namespace packedstreams {

// The length is given because the signature ends in a zero byte, which a plain C string would
// drop.
const std::string signature("Rar!\x1a\x07\x00", 7);

uint64_t little(const Bytes& bytes, size_t offset, int size)
{
    // Compared with what is left after the offset, so a huge offset or size cannot wrap the sum
    // around.
    if (offset > bytes.size() || static_cast<size_t>(size) > bytes.size() - offset)
        throw std::out_of_range("a header runs past the end of the archive");
    uint64_t value = 0;
    // Starts at the last byte: 34 12 gives 0x12, then 0x1234.
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | bytes[offset + i];
    return value;
}

std::optional<size_t> signatureAt(const Bytes& bytes)
{
    auto found = std::search(bytes.begin(), bytes.end(), signature.begin(), signature.end());
    if (found == bytes.end())
        return std::nullopt;
    return static_cast<size_t>(found - bytes.begin());
}

void walkBlocks(const Bytes& bytes, size_t start, const std::function<bool(const Block&)>& visit)
{
    size_t offset = start + signature.size();
    while (offset + 7 <= bytes.size()) {
        Block block;
        block.offset = offset;
        block.type = static_cast<uint8_t>(little(bytes, offset + 2, 1));
        block.flags = static_cast<uint16_t>(little(bytes, offset + 3, 2));
        block.headerSize = little(bytes, offset + 5, 2);
        // A header size of zero without data would leave the offset in place and repeat the same
        // block forever.
        if (block.headerSize < 7 || block.type == typeEnd)
            return;
        // A file block always has its packed size, whatever its flags say.
        bool hasData = block.type == typeFile || (block.flags & blockHasData) != 0;
        block.dataSize = hasData ? little(bytes, offset + 7, 4) : 0;
        if (block.type == typeFile && (block.flags & fileLarge) != 0)
            block.dataSize |= little(bytes, offset + 32, 4) << 32;
        if (!visit(block))
            return;
        offset += block.headerSize + block.dataSize;
    }
}

FileHeader readFileHeader(const Bytes& bytes, const Block& block)
{
    FileHeader file;
    file.unpackedSize = little(bytes, block.offset + 11, 4);
    file.crc = static_cast<uint32_t>(little(bytes, block.offset + 16, 4));
    file.version = static_cast<uint8_t>(little(bytes, block.offset + 24, 1));
    file.method = static_cast<uint8_t>(little(bytes, block.offset + 25, 1));
    file.nameOffset = block.offset + 32;
    if ((block.flags & fileLarge) != 0) {
        file.unpackedSize |= little(bytes, block.offset + 36, 4) << 32;
        // The high halves of the two sizes, 4 bytes each, push the name from 32 to 40.
        file.nameOffset += 8;
    }
    Bytes name = slice(bytes, file.nameOffset, little(bytes, block.offset + 26, 2));
    file.name.assign(name.begin(), name.end());
    return file;
}

std::string entryName(std::string stored)
{
    stored = stored.substr(0, stored.find('\0'));
    std::replace(stored.begin(), stored.end(), '\\', '/');
    return stored;
}

Bytes slice(const Bytes& bytes, size_t offset, uint64_t size)
{
    if (offset > bytes.size() || size > bytes.size() - offset)
        throw std::out_of_range("data runs past the end of the archive");
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
        bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
}

} // namespace packedstreams
