// The RAR 5 block format: main, file, service, encryption and end-of-archive headers.
#pragma once

#include "unrar/headers/Blocks.h"

#include <cstddef>
#include <span>
#include <string>

namespace unrar::rar5 {

// How many bytes the header that begins with `start` takes, CRC field included, as its size field
// says; 0 when that field is cut short or the size is impossible. Its first 7 bytes are enough.
size_t headerSizeFrom(std::span<const unsigned char> start);
// Whether the CRC field at the front of a whole header matches the rest of it.
bool crcMatches(std::span<const unsigned char> header);
// The fields of a whole header held in memory, whose CRC was checked before. A field cut short
// throws ERAR_BAD_DATA naming `where`.
void parseBlock(std::span<const unsigned char> header, const std::string& where, Block& block);

// Reads the block at `offset`. False at the end of the volume; a cut or damaged header throws
// ERAR_BAD_DATA.
bool readBlock(const InputFile& volume, uint64_t offset, Block& block);

} // namespace unrar::rar5
