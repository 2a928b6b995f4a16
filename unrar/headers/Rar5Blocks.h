// The RAR 5 block format: main, file, service, encryption and end-of-archive headers.
#ifndef MOLBRIN_UNRAR_RAR5BLOCKS_H
#define MOLBRIN_UNRAR_RAR5BLOCKS_H

#include "unrar/headers/Blocks.h"

namespace unrar::rar5 {

inline constexpr char signature[] = "Rar!\x1A\x07\x01\x00";
inline constexpr size_t signatureSize = 8;

// Reads the block at `offset`. False at the end of the volume; a cut or damaged header throws
// ERAR_BAD_DATA.
bool readBlock(const InputFile& volume, uint64_t offset, Block& block);

} // namespace unrar::rar5

#endif
