// The RAR 5 streams of an archive on disk, found by the layer's own header walk: each compressed
// file's packed data (joined over the volumes), its compression field and what its header says
// the result must be. Encrypted files are left out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace rar5test {

struct Rar5Stream {
    std::string name;
    uint64_t compression = 0; // the header's compression field as stored
    bool solid = false;       // goes on from the file before it
    bool stored = false;      // kept as it is, not compressed
    std::vector<uint8_t> packed;
    uint64_t unpackedSize = 0;
    bool hasCrc = false;
    uint32_t crc = 0;
    bool headerHasUnusedBytes = false; // see ArchiveEntry
};

// Throws when the archive is not RAR 5 or its headers cannot be read.
std::vector<Rar5Stream> rar5Streams(const std::filesystem::path& firstVolume);

// Whether the archive's headers start as RAR 5's do (past a self-extractor's stub).
bool isRar5(const std::filesystem::path& path);

} // namespace rar5test
