#pragma once
// The block walk behind the archive targets' mutator (RarMutator.cpp). Every RAR 4 and RAR 5 header
// carries a CRC and the UnRAR layer refuses a header whose CRC is wrong, so nearly every random
// change to a header is stopped at that check. After each mutation the mutator walks the blocks
// as the layer would and writes the CRC that each header's bytes now have, so that the change
// reaches the code behind the check.
//
// The walk is written apart from the layer's (unrar/): it must not share the faults it
// helps to find. It stops at the first size that makes no sense and never moves backwards.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rarfuzz {

enum class RarFormat { Rar4, Rar5 };

// One block whose header lies wholly inside the input. The data area behind it may reach past
// the input's end; dataEnd then lies beyond it.
struct BlockSpan {
    size_t headerStart = 0;
    size_t headerEnd = 0; // one past the header's last byte, the CRC field counted in
    uint64_t dataEnd = 0; // one past the data area's last byte (headerEnd when there is none)
};

struct ArchiveLayout {
    bool found = false; // a RAR signature within the first 4 MiB
    RarFormat format = RarFormat::Rar4;
    size_t signatureStart = 0;
    std::vector<BlockSpan> blocks;
};

// Finds the signature (behind a self-extractor stub too) and walks the blocks from there, as far
// as each header lies wholly inside the input and its sizes lead forward.
ArchiveLayout walkBlocks(const uint8_t* data, size_t size);

// How many bytes a header's CRC field takes in the format.
size_t crcFieldSize(RarFormat format);

struct RepairCounts {
    size_t headers = 0; // header CRCs written
    size_t data = 0;    // data CRCs written
};

// Writes the header CRC of every block the walk reaches. With `dataCrcs`, first also the data CRC
// of each stored, unsplit file or service block whose data lies wholly inside the input, and the
// CRC of an old-style comment kept uncompressed in a RAR 1.5 to 2.x main header.
RepairCounts repairCrcs(uint8_t* data, size_t size, bool dataCrcs);

} // namespace rarfuzz
