// Where a RAR 5 file's compressed data really ends. Encrypted data is padded to a whole AES block,
// and a decoder that is given the padding reads it as one more compressed block: in a solid run,
// that would spoil the state the next file starts from. The compressed data is a chain of blocks,
// each with a small header of its own: a flags byte (bit 7 tables follow, bit 6 last block of the
// file, bits 3 to 5 how many bytes the size takes less one, bits 0 to 2 the bits used of the last
// byte less one), a check byte (0x5A XOR the flags and the size bytes), then the block's size in
// bytes, little-endian, not counting the header. Following that chain from the first header to the
// block that says it is the last gives the true end, reading only the headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace unrar {

// Up to `count` plain bytes of the data at `offset`, fewer only at its end.
using PlainBytesAt = std::function<size_t(uint64_t offset, uint8_t* buffer, size_t count)>;

// The size of the compressed data within `paddedSize` bytes, padded to `blockSize`: the end of
// its last block, which must leave less than one padding block behind it. A chain that reaches
// `paddedSize` without a last block ends there. Throws ERAR_BAD_DATA, naming `name`, when a header
// is broken, a block runs past the data, or more than the padding follows the last block: what a
// wrong password gives where no check value tells it.
uint64_t compressedEnd(const PlainBytesAt& plainAt, uint64_t paddedSize, uint64_t blockSize, const std::string& name);

} // namespace unrar
