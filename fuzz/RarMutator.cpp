// libFuzzer's mutation hooks for the archive targets (archive_headers, archive_extraction): the
// usual mutations, then every header CRC the block walk reaches is written again (see
// RarBlockRepair.h), so that a changed header is read instead of being refused for its CRC.
#include "fuzz/RarBlockRepair.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

using rarfuzz::ArchiveLayout;
using rarfuzz::BlockSpan;

// Changes the bytes of one header only, behind its CRC field and in place, so that the blocks
// around it stay where they were. Most bytes of a real archive are data, so a change anywhere in
// the input rarely lands in a header.
void mutateOneHeader(uint8_t* data, const ArchiveLayout& layout, std::minstd_rand& random)
{
    const BlockSpan& block = layout.blocks[random() % layout.blocks.size()];
    const size_t start = block.headerStart + rarfuzz::crcFieldSize(layout.format);
    const size_t length = block.headerEnd - start;
    std::vector<uint8_t> header(data + start, data + block.headerEnd);
    // At this length nothing can be inserted; what a mutation erases is filled from the old bytes.
    const size_t kept = LLVMFuzzerMutate(header.data(), length, length);
    std::memcpy(data + start, header.data(), kept);
}

// The end of the last of the first `count` blocks, data area included, within the input.
size_t endOfBlocks(const ArchiveLayout& layout, size_t count, size_t size)
{
    const uint64_t end = layout.blocks[count - 1].dataEnd;
    return end < size ? static_cast<size_t>(end) : size;
}

} // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    std::minstd_rand random(seed);
    const ArchiveLayout layout = rarfuzz::walkBlocks(data, size);
    if (!layout.blocks.empty() && random() % 2 == 0)
        mutateOneHeader(data, layout, random);
    else
        size = LLVMFuzzerMutate(data, size, maxSize);
    // Now and then the CRCs stay as the mutation left them: the layer's CRC checks and what it
    // does with a refused header must stay covered. Data CRCs are left wrong more often, for the
    // layer's checks after unpacking.
    if (random() % 8 != 0)
        rarfuzz::repairCrcs(data, size, random() % 4 != 0);
    return size;
}

// Two inputs of one format are joined at block boundaries: the first one's signature and leading
// blocks, then the other's blocks from one of them on. That puts entries of different archives
// together (a link next to the file it names, a comment before a solid set's files), and every
// header CRC is written again. Anything else is joined at random offsets.
extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t* data1, size_t size1, const uint8_t* data2, size_t size2,
    uint8_t* out, size_t maxOutSize, unsigned int seed)
{
    std::minstd_rand random(seed);
    const ArchiveLayout first = rarfuzz::walkBlocks(data1, size1);
    const ArchiveLayout second = rarfuzz::walkBlocks(data2, size2);
    size_t head = 0;
    size_t tail = 0;
    if (first.found && second.found && first.format == second.format && !first.blocks.empty()
        && !second.blocks.empty()) {
        head = endOfBlocks(first, 1 + random() % first.blocks.size(), size1);
        tail = second.blocks[random() % second.blocks.size()].headerStart;
    } else {
        head = random() % (size1 + 1);
        tail = random() % (size2 + 1);
    }
    head = std::min(head, maxOutSize);
    const size_t rest = std::min(size2 - tail, maxOutSize - head);
    std::memcpy(out, data1, head);
    std::memcpy(out + head, data2 + tail, rest);
    rarfuzz::repairCrcs(out, head + rest, true);
    return head + rest;
}
