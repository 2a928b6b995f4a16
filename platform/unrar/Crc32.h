// The CRC-32 that RAR headers and data use (the zlib polynomial), continued from `crc`.
#ifndef MOLBRIN_UNRAR_CRC32_H
#define MOLBRIN_UNRAR_CRC32_H

#include <zlib.h>

#include <climits>
#include <cstddef>
#include <cstdint>

namespace unrar {

inline uint32_t crc32Of(uint32_t crc, const void* data, size_t size)
{
    auto* bytes = static_cast<const Bytef*>(data);
    unsigned long value = crc;
    while (size > 0) {
        uInt part = size > UINT_MAX ? UINT_MAX : static_cast<uInt>(size);
        value = ::crc32(value, bytes, part);
        bytes += part;
        size -= part;
    }
    return static_cast<uint32_t>(value);
}

} // namespace unrar

#endif
