// Just enough of the RAR 1.5 to 4.x block layout to find, in the corpus's real archives, every
// stream packed with the RAR 1.5 method: the data of files whose unpack version is 15, and the
// archive comments kept in the main header (RAR 1.5 to 2.x) with that version.
#pragma once

#include "tests/unrar/rar15/StreamWriter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rar15test {

struct PackedStream {
    std::string archive;
    std::string entry; // the file's name with '/' as separator, or "" for the archive comment
    Bytes packed;
    uint64_t unpackedSize = 0;
    uint32_t crc = 0;   // files: the CRC-32; the comment: the low 16 bits of its CRC-32
    bool solid = false; // goes on from the archive's previous RAR 1.5 file
    bool comment() const { return entry.empty(); }
};

// The streams of every RAR 1.5 to 4.x archive of the corpus, in archive name order and, within an
// archive, in the order they are stored; compressed, unencrypted ones only.
std::vector<PackedStream> corpusRar15Streams();

} // namespace rar15test
