// The CRC-32 table (reflected polynomial 0xEDB88320), which the RAR 1.5 and RAR 2.0 ciphers use as
// a source of well-mixed words; checksums go through unrar/Crc32.h.
#pragma once

#include <array>
#include <cstdint>

namespace unrar::crypto {

inline constexpr std::array<uint32_t, 256> crcTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t value = n;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) != 0 ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        table[n] = value;
    }
    return table;
}();

} // namespace unrar::crypto
