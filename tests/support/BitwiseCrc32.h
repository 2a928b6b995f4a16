// The CRC-32 of zlib and RAR computed bit by bit, for tests that check the layer's checksums
// against a reference of their own: slow, so for small data only.
#pragma once

#include <cstdint>
#include <span>

inline uint32_t bitwiseCrc32(std::span<const uint8_t> data)
{
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t b : data) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}
