// Archives assembled block by block, for what the test RAR writer will not make: sizes that lie,
// volumes of a set, parts continued from an earlier volume. Every header CRC is right, so the
// blocks reach the logic behind the header checks.
#pragma once

#include "tests/support/RarWriter.h"

#include <cstdint>
#include <string>

namespace rawrar {

inline constexpr char rar5Signature[] = "Rar!\x1A\x07\x01\x00";
inline constexpr char rar4Signature[] = "Rar!\x1A\x07\x00";

inline std::string vint(uint64_t value)
{
    std::string out;
    do {
        uint8_t byte = value & 0x7F;
        value >>= 7;
        out += static_cast<char>(byte | (value != 0 ? 0x80 : 0));
    } while (value != 0);
    return out;
}

inline std::string littleEndian(uint64_t value, size_t width)
{
    std::string out;
    for (size_t i = 0; i < width; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// RAR 5 block flags.
enum : uint64_t { HasExtra = 0x01, HasData = 0x02, SplitBefore = 0x08, SplitAfter = 0x10 };

// One RAR 5 block: CRC, size, type, flags, the extra area's size when `extra` is not empty, the
// data size when HasData is set, then `body` and `extra`. The data itself is not part of the block.
inline std::string rar5Block(
    uint64_t type, uint64_t flags, const std::string& body, uint64_t dataSize = 0, const std::string& extra = {})
{
    if (!extra.empty())
        flags |= HasExtra;
    std::string header = vint(type) + vint(flags) + (extra.empty() ? "" : vint(extra.size()))
        + ((flags & HasData) != 0 ? vint(dataSize) : "") + body + extra;
    std::string sized = vint(header.size()) + header;
    return littleEndian(rarwriter::crc32(0, sized.data(), sized.size()), 4) + sized;
}

// The main header; `volumeNumber` above 0 marks a later volume of a set.
inline std::string rar5Main(bool volume, uint64_t volumeNumber = 0)
{
    uint64_t flags = (volume ? 0x01 : 0) | (volumeNumber > 0 ? 0x02 : 0);
    return rar5Block(1, 0, vint(flags) + (volumeNumber > 0 ? vint(volumeNumber) : ""));
}

// The fields of a stored file (or, with `directory`, a folder) from a Unix host.
inline std::string rar5FileBody(const std::string& name, uint64_t unpackedSize, uint32_t crc, bool directory = false)
{
    uint64_t fileFlags = directory ? 0x01 : 0x04;
    return vint(fileFlags) + vint(unpackedSize) + vint(directory ? 040755 : 0100644)
        + (directory ? "" : littleEndian(crc, 4)) + vint(0) + vint(1) + vint(name.size()) + name;
}

// A stored file with its data behind it.
inline std::string rar5File(const std::string& name, const std::string& data, uint64_t blockFlags = 0)
{
    return rar5Block(2, blockFlags | HasData,
               rar5FileBody(name, data.size(), rarwriter::crc32(0, data.data(), data.size())), data.size())
        + data;
}

inline std::string rar5End(bool moreVolumes)
{
    return rar5Block(5, 0, vint(moreVolumes ? 1 : 0));
}

// A RAR 4 block: CRC (low 16 bits of the CRC-32 of what follows it), type, flags, size, fields.
inline std::string rar4Block(uint8_t type, uint16_t flags, const std::string& fields)
{
    std::string rest = std::string(1, static_cast<char>(type)) + littleEndian(flags, 2)
        + littleEndian(fields.size() + 7, 2) + fields;
    return littleEndian(rarwriter::crc32(0, rest.data(), rest.size()) & 0xFFFF, 2) + rest;
}

inline std::string rar4Main()
{
    return rar4Block(0x73, 0, std::string(6, '\0'));
}

// A RAR 4 file header with 64-bit sizes (the large-file flag), for a file from a Unix host: stored
// as RAR 2.0 stores it unless `version` and `method` say otherwise.
inline std::string rar4LargeFileHeader(
    const std::string& name, uint64_t packedSize, bool directory = false, uint8_t version = 0x14, uint8_t method = 0x30)
{
    uint16_t flags = 0x8000 | 0x0100 | (directory ? 0x00E0 : 0);
    std::string fields = littleEndian(packedSize & 0xFFFFFFFF, 4) + littleEndian(0, 4) + std::string(1, '\x03')
        + littleEndian(0, 4) + littleEndian(0x00210000, 4) + std::string(1, static_cast<char>(version))
        + std::string(1, static_cast<char>(method)) + littleEndian(name.size(), 2)
        + littleEndian(directory ? 040755 : 0100644, 4) + littleEndian(packedSize >> 32, 4) + littleEndian(0, 4) + name;
    return rar4Block(0x74, flags, fields);
}

inline std::string rar4End()
{
    return rar4Block(0x7B, 0x4000, "");
}

} // namespace rawrar
