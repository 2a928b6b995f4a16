// Helpers of the RAR 1.5 decoder's tests: a decode through a source that counts what it hands
// out and a writer that refuses bytes past the unpacked size, CRC-32 and random bytes.
#pragma once

#include "tests/support/BitwiseCrc32.h"
#include "tests/support/PieceSource.h"
#include "tests/unrar/rar15/StreamWriter.h"
#include "unrar/rar15/Rar15Decoder.h"

#include <algorithm>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>

namespace rar15test {

struct Decoded {
    Bytes output;                       // what was written, on success or up to the failure
    std::optional<std::string> failure; // DamagedData's message
    uint64_t bytesRead = 0;             // packed bytes the source handed out
    size_t largestPiece = 0;            // of the output
};

// No symbol takes less than one bit or makes more than 267 bytes (the longest long match), so a
// decoder that keeps to its input makes at most this much from `packedSize` bytes.
inline uint64_t mostOutputFrom(uint64_t packedSize)
{
    return packedSize * 8 * 267;
}

// Decodes one file with `decoder`, reading from a source that holds all of `source` (which may
// go on past `packedSize`, to show a read too far) and hands out at most `piece` bytes a call.
// Writing past `unpackedSize`, or more than the input can make, throws std::out_of_range out of
// the test.
inline Decoded decodeWith(unrar::rar15::Rar15Decoder& decoder, std::span<const uint8_t> source, uint64_t packedSize,
    uint64_t unpackedSize, size_t piece = 4096)
{
    return decodeWithin<Decoded, unrar::rar15::DamagedData>(decoder, source, packedSize, unpackedSize, piece,
        mostOutputFrom(std::min<uint64_t>(packedSize, source.size())));
}

inline Decoded decodeFresh(std::span<const uint8_t> packed, uint64_t unpackedSize, size_t piece = 4096)
{
    unrar::rar15::Rar15Decoder decoder;
    return decodeWith(decoder, packed, packed.size(), unpackedSize, piece);
}

// The tests' data are small: the reference CRC-32 serves.
inline uint32_t crc32Of(std::span<const uint8_t> data)
{
    return bitwiseCrc32(data);
}

inline Bytes randomBytes(size_t size, uint32_t seed)
{
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(generator());
    return bytes;
}

} // namespace rar15test
