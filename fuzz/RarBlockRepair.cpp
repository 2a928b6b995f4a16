#include "fuzz/RarBlockRepair.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace rarfuzz {
namespace {

// The layer looks this far into a volume for the signature, past a self-extractor's stub.
constexpr size_t longestStub = 4 * 1024 * 1024;

constexpr uint8_t signatureStem[] = {'R', 'a', 'r', '!', 0x1A, 0x07};
constexpr size_t rar4SignatureSize = 7;
constexpr size_t rar5SignatureSize = 8;

// RAR 4 blocks: a 7-byte head (CRC, type, flags, size), then the fields of the type.
constexpr size_t rar4HeadSize = 7;
constexpr uint8_t rar4Main = 0x73;
constexpr uint8_t rar4File = 0x74;
constexpr uint8_t rar4OldComment = 0x75;
constexpr uint8_t rar4Service = 0x7A;
constexpr unsigned rar4MainComment = 0x0002;
constexpr unsigned rar4Split = 0x0003; // continued from or into another volume
constexpr unsigned rar4Encrypted = 0x0004;
constexpr unsigned rar4Large = 0x0100;
constexpr unsigned rar4HasDataSize = 0x8000;
constexpr size_t rar4DataCrcAt = 16;
constexpr size_t rar4MethodAt = 25;
constexpr size_t rar4FileFieldsEnd = 32;
constexpr uint8_t rar4Stored = 0x30;
// The old comment block inside a main header: its own 13-byte head, then the text.
constexpr size_t rar4MainFieldsEnd = 13;
constexpr size_t rar4OldCommentHead = 13;

// RAR 5 headers: CRC, size, type, flags, then the sizes the flags announce.
constexpr uint64_t rar5File = 2;
constexpr uint64_t rar5Service = 3;
constexpr uint64_t rar5HasExtra = 0x01;
constexpr uint64_t rar5HasData = 0x02;
constexpr uint64_t rar5Split = 0x18; // continued from or into another volume
constexpr uint64_t rar5FileMtime = 0x02;
constexpr uint64_t rar5FileCrc = 0x04;

uint32_t crcOf(const uint8_t* data, size_t size)
{
    uLong crc = ::crc32(0L, Z_NULL, 0);
    while (size > 0) {
        const uInt part = static_cast<uInt>(std::min<size_t>(size, std::numeric_limits<uInt>::max()));
        crc = ::crc32(crc, data, part);
        data += part;
        size -= part;
    }
    return static_cast<uint32_t>(crc);
}

uint32_t littleEndian(const uint8_t* at, size_t width)
{
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value |= static_cast<uint32_t>(at[i]) << (8 * i);
    return value;
}

// Writes `value` and says whether the bytes there were different.
bool storeLittleEndian(uint8_t* at, uint32_t value, size_t width)
{
    bool changed = false;
    for (size_t i = 0; i < width; ++i) {
        const auto byte = static_cast<uint8_t>(value >> (8 * i));
        changed |= at[i] != byte;
        at[i] = byte;
    }
    return changed;
}

// A RAR 5 number at `offset` (seven bits a byte, low bits first, the top bit saying that more
// follow), read no further than `end`. False when it does not end in time or needs over 64 bits.
bool readNumber(const uint8_t* data, size_t end, size_t& offset, uint64_t& value)
{
    value = 0;
    for (unsigned shift = 0; shift < 64 && offset < end; shift += 7) {
        const uint8_t part = data[offset++];
        value |= static_cast<uint64_t>(part & 0x7F) << shift;
        if ((part & 0x80) == 0)
            return true;
    }
    return false;
}

// Where the data area ends; false when that lies beyond 64 bits.
bool dataEndOf(size_t headerEnd, uint64_t dataSize, uint64_t& dataEnd)
{
    if (dataSize > std::numeric_limits<uint64_t>::max() - headerEnd)
        return false;
    dataEnd = headerEnd + dataSize;
    return true;
}

void walkRar4(const uint8_t* data, size_t size, size_t position, std::vector<BlockSpan>& blocks)
{
    while (size - position >= rar4HeadSize) {
        const uint8_t* head = data + position;
        const uint8_t type = head[2];
        const unsigned flags = littleEndian(head + 3, 2);
        const size_t headerSize = littleEndian(head + 5, 2);
        if (headerSize < rar4HeadSize || headerSize > size - position)
            return;
        uint64_t dataSize = 0;
        if (type == rar4File || type == rar4Service) {
            if (headerSize >= rar4HeadSize + 4)
                dataSize = littleEndian(head + rar4HeadSize, 4);
            if ((flags & rar4Large) != 0 && headerSize >= rar4FileFieldsEnd + 4)
                dataSize |= static_cast<uint64_t>(littleEndian(head + rar4FileFieldsEnd, 4)) << 32;
        } else if ((flags & rar4HasDataSize) != 0 && headerSize >= rar4HeadSize + 4) {
            dataSize = littleEndian(head + rar4HeadSize, 4);
        }
        BlockSpan block{position, position + headerSize, 0};
        const bool forward = dataEndOf(block.headerEnd, dataSize, block.dataEnd);
        if (!forward)
            block.dataEnd = std::numeric_limits<uint64_t>::max();
        blocks.push_back(block);
        if (!forward || block.dataEnd >= size)
            return;
        position = static_cast<size_t>(block.dataEnd);
    }
}

void walkRar5(const uint8_t* data, size_t size, size_t position, std::vector<BlockSpan>& blocks)
{
    while (size - position > 4) {
        size_t cursor = position + 4;
        uint64_t headerSize = 0;
        if (!readNumber(data, size, cursor, headerSize) || headerSize == 0 || headerSize > size - cursor)
            return;
        BlockSpan block{position, cursor + static_cast<size_t>(headerSize), 0};
        block.dataEnd = block.headerEnd;
        uint64_t type = 0;
        uint64_t flags = 0;
        uint64_t extraSize = 0;
        uint64_t dataSize = 0;
        bool sized
            = readNumber(data, block.headerEnd, cursor, type) && readNumber(data, block.headerEnd, cursor, flags);
        if (sized && (flags & rar5HasExtra) != 0)
            sized = readNumber(data, block.headerEnd, cursor, extraSize);
        if (sized && (flags & rar5HasData) != 0)
            sized = readNumber(data, block.headerEnd, cursor, dataSize);
        // A header whose sizes cannot be read still gets its CRC; the walk cannot go on behind it.
        const bool forward = sized && dataEndOf(block.headerEnd, dataSize, block.dataEnd);
        if (sized && !forward)
            block.dataEnd = std::numeric_limits<uint64_t>::max();
        blocks.push_back(block);
        if (!forward || block.dataEnd >= size)
            return;
        position = static_cast<size_t>(block.dataEnd);
    }
}

bool dataInside(const BlockSpan& block, size_t size)
{
    return block.dataEnd > block.headerEnd && block.dataEnd <= size;
}

// Data CRCs of stored data only: compressed data is checked against its unpacked bytes. A block
// without data (a folder, a link that repeats another file) keeps what it says.
bool repairRar4DataCrc(uint8_t* data, size_t size, const BlockSpan& block)
{
    uint8_t* head = data + block.headerStart;
    const uint8_t type = head[2];
    const unsigned flags = littleEndian(head + 3, 2);
    const size_t headerSize = block.headerEnd - block.headerStart;
    if (type == rar4Main && (flags & rar4MainComment) != 0 && headerSize >= rar4MainFieldsEnd + rar4OldCommentHead) {
        // RAR 1.5 to 2.x: the low half of the CRC-32 of the comment text.
        uint8_t* comment = head + rar4MainFieldsEnd;
        const size_t commentSize = littleEndian(comment + 5, 2);
        if (comment[2] != rar4OldComment || comment[10] != rar4Stored || commentSize < rar4OldCommentHead
            || commentSize > headerSize - rar4MainFieldsEnd)
            return false;
        const uint32_t crc = crcOf(comment + rar4OldCommentHead, commentSize - rar4OldCommentHead);
        return storeLittleEndian(comment + 11, crc & 0xFFFF, 2);
    }
    if ((type != rar4File && type != rar4Service) || headerSize < rar4FileFieldsEnd)
        return false;
    if (head[rar4MethodAt] != rar4Stored || (flags & (rar4Split | rar4Encrypted)) != 0 || !dataInside(block, size))
        return false;
    const uint32_t crc = crcOf(data + block.headerEnd, static_cast<size_t>(block.dataEnd) - block.headerEnd);
    return storeLittleEndian(head + rar4DataCrcAt, crc, 4);
}

bool repairRar5DataCrc(uint8_t* data, size_t size, const BlockSpan& block)
{
    if (!dataInside(block, size))
        return false;
    size_t cursor = block.headerStart + 4;
    const size_t end = block.headerEnd;
    uint64_t headerSize = 0;
    uint64_t type = 0;
    uint64_t flags = 0;
    uint64_t skipped = 0;
    if (!readNumber(data, end, cursor, headerSize) || !readNumber(data, end, cursor, type)
        || !readNumber(data, end, cursor, flags))
        return false;
    if ((type != rar5File && type != rar5Service) || (flags & rar5Split) != 0)
        return false;
    if ((flags & rar5HasExtra) != 0 && !readNumber(data, end, cursor, skipped))
        return false;
    if ((flags & rar5HasData) != 0 && !readNumber(data, end, cursor, skipped))
        return false;
    uint64_t fileFlags = 0;
    if (!readNumber(data, end, cursor, fileFlags) || !readNumber(data, end, cursor, skipped) // unpacked size
        || !readNumber(data, end, cursor, skipped))                                          // attributes
        return false;
    if ((fileFlags & rar5FileMtime) != 0)
        cursor += 4;
    const size_t crcAt = cursor;
    cursor += 4;
    uint64_t compression = 0;
    if ((fileFlags & rar5FileCrc) == 0 || cursor > end || !readNumber(data, end, cursor, compression))
        return false;
    if (((compression >> 7) & 0x07) != 0)
        return false;
    const uint32_t crc = crcOf(data + block.headerEnd, static_cast<size_t>(block.dataEnd) - block.headerEnd);
    return storeLittleEndian(data + crcAt, crc, 4);
}

bool repairHeaderCrc(uint8_t* data, RarFormat format, const BlockSpan& block)
{
    const size_t field = crcFieldSize(format);
    const uint32_t crc = crcOf(data + block.headerStart + field, block.headerEnd - block.headerStart - field);
    return storeLittleEndian(data + block.headerStart, format == RarFormat::Rar4 ? crc & 0xFFFF : crc, field);
}

} // namespace

size_t crcFieldSize(RarFormat format)
{
    return format == RarFormat::Rar4 ? 2 : 4;
}

ArchiveLayout walkBlocks(const uint8_t* data, size_t size)
{
    ArchiveLayout layout;
    const size_t searchEnd = std::min(size, longestStub);
    for (size_t at = 0; at < searchEnd && size - at >= rar4SignatureSize; ++at) {
        if (std::memcmp(data + at, signatureStem, sizeof signatureStem) != 0)
            continue;
        const uint8_t* tail = data + at + sizeof signatureStem;
        const bool rar5 = size - at >= rar5SignatureSize && tail[0] == 0x01 && tail[1] == 0x00;
        if (!rar5 && tail[0] != 0x00)
            continue;
        layout.found = true;
        layout.format = rar5 ? RarFormat::Rar5 : RarFormat::Rar4;
        layout.signatureStart = at;
        break;
    }
    if (!layout.found)
        return layout;
    if (layout.format == RarFormat::Rar5)
        walkRar5(data, size, layout.signatureStart + rar5SignatureSize, layout.blocks);
    else
        walkRar4(data, size, layout.signatureStart + rar4SignatureSize, layout.blocks);
    return layout;
}

RepairCounts repairCrcs(uint8_t* data, size_t size, bool dataCrcs)
{
    RepairCounts counts;
    const ArchiveLayout layout = walkBlocks(data, size);
    for (const BlockSpan& block : layout.blocks) {
        // The data CRC lies inside the header: it goes first, then the header's own CRC covers it.
        if (dataCrcs) {
            const bool changed = layout.format == RarFormat::Rar4 ? repairRar4DataCrc(data, size, block)
                                                                  : repairRar5DataCrc(data, size, block);
            counts.data += changed ? 1 : 0;
        }
        counts.headers += repairHeaderCrc(data, layout.format, block) ? 1 : 0;
    }
    return counts;
}

} // namespace rarfuzz
