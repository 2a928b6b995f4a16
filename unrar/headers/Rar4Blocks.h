// The RAR 1.5 to 4.x block format: marker, main header, file and service headers, end of archive.
#ifndef MOLBRIN_UNRAR_RAR4BLOCKS_H
#define MOLBRIN_UNRAR_RAR4BLOCKS_H

#include "unrar/headers/Blocks.h"

namespace unrar::rar4 {

inline constexpr char signature[] = "Rar!\x1A\x07\x00";
inline constexpr size_t signatureSize = 7;

// Reads the block at `offset`. False at the end of the volume; a cut or damaged header throws
// ERAR_BAD_DATA.
bool readBlock(const InputFile& volume, uint64_t offset, Block& block);

} // namespace unrar::rar4

#endif
