// The CRC-32 that RAR headers and data use (the zlib polynomial), continued from `crc`. libdeflate's
// runs on the processor's carry-less multiply where there is one: several times zlib's speed, which
// matters when the data is otherwise only moved by the kernel.
#pragma once

#include <libdeflate.h>

#include <cstddef>
#include <cstdint>

namespace unrar {

// No bytes leave the CRC as it is. libdeflate answers a null buffer with the starting value
// instead, which would restart a CRC at every empty block an engine hands on.
inline uint32_t crc32Of(uint32_t crc, const void* data, size_t size)
{
    if (size == 0)
        return crc;
    return libdeflate_crc32(crc, data, size);
}

} // namespace unrar
