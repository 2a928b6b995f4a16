// The RAR 1.5 to 4.x block format: marker, main header, file and service headers, end of archive.
#pragma once

#include "unrar/headers/Blocks.h"

#include <cstddef>
#include <span>
#include <string>

namespace unrar::rar4 {

// How many bytes the header that begins with `start` takes, as its size field says; 0 when fewer
// than its first 7 bytes are given or the size is impossible.
size_t headerSizeFrom(std::span<const unsigned char> start);
// Whether the header's CRC field matches the header, over the part of it that its kind covers.
bool crcMatches(std::span<const unsigned char> header);
// The fields of a whole header held in memory (at least its first 7 bytes), whose CRC was checked
// before. A field cut short throws ERAR_BAD_DATA naming `where`.
void parseBlock(std::span<const unsigned char> header, const std::string& where, Block& block);

// Reads the block at `offset`. False at the end of the volume; a cut or damaged header throws
// ERAR_BAD_DATA.
bool readBlock(const InputFile& volume, uint64_t offset, Block& block);

} // namespace unrar::rar4
