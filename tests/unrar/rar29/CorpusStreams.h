// Just enough of the RAR 4 block layout to pull out of the corpus's real archives every file packed
// with the RAR 2.9 method (unpack versions 29 and 36): its packed data joined across the volumes of
// a set, its sizes and CRC-32, whether it goes on from the file before, and the archive bytes
// libunarr can read (one volume from its signature on).
#pragma once

#include "tests/unrar/rar29/Rar29Testing.h"

#include <filesystem>
#include <string>
#include <vector>

namespace rar29test {

struct PackedStream {
    std::string archive;
    std::string entry; // the file's name with '/' as separator
    Bytes packed;
    uint64_t unpackedSize = 0;
    uint32_t crc = 0;
    bool solid = false;     // goes on from the archive's previous file
    bool encrypted = false; // its packed data is encrypted (and kept as it is)
    bool split = false;     // spread over more than one volume
    Bytes salt;             // of encrypted data: the 8 bytes its key is derived with, if stored
    size_t ordinal = 0;     // how many files (not folders) come before it in the archive
};

struct Rar4Archive {
    std::string name;
    Bytes bytes; // from the signature on
    std::vector<PackedStream> streams;
};

// The RAR 4 archives among `folder`'s .rar and .sfx files, first volumes only, in name order, each
// with its RAR 2.9 streams in the order they are stored.
std::vector<Rar4Archive> rar4Archives(const std::filesystem::path& folder);

// Of one archive (a first volume): its RAR 2.9 streams.
Rar4Archive readRar4Archive(const std::filesystem::path& path);

} // namespace rar29test
