// Helpers of the PPMd model's tests: the RAR 2.9/3.x files of real archives, libunarr's bytes for
// them as the reference, and a decoder of the PPM blocks alone that stops where an LZ block or a
// filter begins, so that what a file's PPM blocks make can be checked without the LZ decoder.
#pragma once

#include "unrar/decoding/BitInput.h"
#include "unrar/rar29/PpmdModel.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ppmdtest {

using Bytes = std::vector<uint8_t>;

struct PackedFile {
    std::string name; // as stored, '\' turned to '/'
    Bytes packed;
    uint64_t unpackedSize = 0;
    bool solid = false;        // goes on from the archive's previous file
    uint64_t headerOffset = 0; // of its file header in the archive
};

// The compressed, unencrypted files of unpack version 29 or 36 that a RAR 1.5-4.x archive holds
// whole, in the order stored.
std::vector<PackedFile> rar3Files(const std::filesystem::path& archive);

// libunarr's bytes for `file` of `archive`; throws when it cannot unpack it.
Bytes unarrBytes(const std::filesystem::path& archive, const PackedFile& file);

enum class PpmEnd { lzBlock, filter, endOfFile, limit, damaged };

struct PpmPrefix {
    Bytes bytes;
    PpmEnd end = PpmEnd::damaged;
    bool overrun = false;     // the input was read past its end
    uint64_t ppmBlocks = 0;   // block headers read
    uint64_t packedBytes = 0; // consumed when it ended
    size_t memorySize = 0;    // of the first block's model
    unsigned maxOrder = 0;
};

// Decodes the PPM blocks `packed` starts with, matches included, until an LZ block, a filter, the
// end of the file's data, damage, or `limit` bytes. The input hands out pieces of at most `piece`.
// `model` is the model to decode with (a fresh one when null).
PpmPrefix decodePpmPrefix(
    const Bytes& packed, uint64_t limit, size_t piece = 65536, unrar::rar29::PpmdModel* model = nullptr);

} // namespace ppmdtest
