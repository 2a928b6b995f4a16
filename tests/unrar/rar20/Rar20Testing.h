// Helpers of the RAR 2.0 decoder's tests: a decode through a source that counts what it hands out
// and a writer that refuses bytes past the unpacked size, the archive libunarr reads the same
// stream from, and test data.
#pragma once

#include "tests/support/BitwiseCrc32.h"
#include "tests/support/PieceSource.h"
#include "tests/support/Rar20Compressor.h"
#include "tests/support/RarWriter.h"
#include "unrar/rar20/Rar20Decoder.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace rar20test {

struct Decoded {
    std::string output;                 // what was written, on success or up to the failure
    std::optional<std::string> failure; // DamagedData's message
    uint64_t bytesRead = 0;             // packed bytes the source handed out
    size_t largestPiece = 0;
};

// No symbol takes less than one bit or makes more than 260 bytes.
inline uint64_t mostOutputFrom(uint64_t packedSize)
{
    return packedSize * 8 * 260 + 512;
}

inline Decoded decodeWith(unrar::rar20::Rar20Decoder& decoder, std::string_view source, uint64_t packedSize,
    uint64_t unpackedSize, size_t piece = 4096)
{
    return decodeWithin<Decoded, unrar::rar20::DamagedData>(decoder, source, packedSize, unpackedSize, piece,
        mostOutputFrom(std::min<uint64_t>(packedSize, source.size())));
}

inline Decoded decodeFresh(std::string_view packed, uint64_t unpackedSize, size_t piece = 4096)
{
    unrar::rar20::Rar20Decoder decoder;
    return decodeWith(decoder, packed, packed.size(), unpackedSize, piece);
}

inline uint32_t crc32Of(std::string_view data)
{
    return bitwiseCrc32(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

// A RAR 4 archive of RAR 2.0 streams, the files in order (each after the first going on from the
// one before when `solid`).
inline std::string archiveOf(const std::vector<std::string>& packed, const std::vector<std::string>& unpacked,
    bool solid, uint8_t unpackVersion = 20)
{
    rarwriter::PackedArchive archive;
    archive.solid = solid;
    for (size_t i = 0; i < packed.size(); ++i) {
        rarwriter::PackedFile file;
        file.name = "file" + std::to_string(i);
        file.packed = packed[i];
        file.unpackedSize = unpacked[i].size();
        file.crc = crc32Of(unpacked[i]);
        file.unpackVersion = unpackVersion;
        file.method = 0x33;
        file.continuesSolid = solid && i > 0;
        archive.files.push_back(file);
    }
    return rarwriter::buildVolumes(archive).front();
}

// Text-like bytes that LZ packs well: words from a small vocabulary.
inline std::string wordsText(size_t size, uint32_t seed)
{
    static const char* words[]
        = {"decoder ", "window ", "table ", "match ", "literal ", "length ", "solid ", "rar ", "stream ", "channel\n"};
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < size)
        text += words[random() % 10];
    text.resize(size);
    return text;
}

inline std::string randomBytes(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& b : bytes)
        b = static_cast<char>(random());
    return bytes;
}

// Interleaved samples of `channels` slow waves with a little noise, as the multimedia mode is for.
inline std::string audioSamples(size_t size, unsigned channels, uint32_t seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        size_t sample = i / channels; // the same time for each channel's byte
        double t = static_cast<double>(sample);
        double wave = 100 * std::sin(t / (7.0 + i % channels)) + static_cast<double>(random() % 5);
        bytes[i] = static_cast<char>(static_cast<int>(128 + wave) & 0xFF);
    }
    return bytes;
}

} // namespace rar20test
