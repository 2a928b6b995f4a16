// The pieces of RAR 5 blocks that the layer writes itself, for the archives it hands libarchive:
// variable-length integers and whole blocks with their CRC and size.
#pragma once

#include "unrar/Crc32.h"

#include <cstdint>
#include <string>

namespace unrar::rar5writing {

// Seven bits a byte, low bits first; the top bit says that another byte follows.
inline std::string vint(uint64_t value)
{
    std::string out;
    do {
        auto byte = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
        out += static_cast<char>(byte | (value != 0 ? 0x80 : 0));
    } while (value != 0);
    return out;
}

inline std::string littleEndian32(uint32_t value)
{
    std::string out;
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((value >> shift) & 0xFF);
    return out;
}

// A block from its fields (type, flags and what follows): the CRC and the size put in front.
inline std::string block(const std::string& fields)
{
    const std::string sized = vint(fields.size()) + fields;
    return littleEndian32(crc32Of(0, sized.data(), sized.size())) + sized;
}

} // namespace unrar::rar5writing
