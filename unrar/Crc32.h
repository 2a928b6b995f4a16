// The CRC-32 that RAR headers and data use (the zlib polynomial), continued from `crc`. It runs
// over every byte unpacked, so it has to be fast: on Linux ISA-L's, which folds 64 bytes a step
// with the processor's wide carry-less multiply (61 GB/s here from the cache, four times
// libdeflate's); elsewhere libdeflate's, several times zlib's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace unrar {

// No bytes leave the CRC as it is (libdeflate would answer a null buffer with the starting value
// instead, which would restart a CRC at every empty block an engine hands on).
uint32_t crc32Of(uint32_t crc, const void* data, size_t size);

} // namespace unrar
