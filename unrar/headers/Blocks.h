// One block of an archive as the two block-format parsers hand it to the header walker.
#pragma once

#include "unrar/headers/ArchiveEntry.h"
#include "unrar/input/InputFile.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace unrar {

// A comment as the archive stores it: either in the block itself (RAR 1.5 to 2.x keep the
// archive comment inside the main header) or in the data area of a comment service block.
struct PackedComment {
    bool present = false;
    std::string packed;      // the bytes, when the block holds them
    uint64_t dataOffset = 0; // else where the data area starts in the volume
    uint64_t packedSize = 0;
    uint32_t unpackedSize = 0;
    unsigned unpackVersion = 0;
    unsigned method = 0x30;
    uint32_t crc = 0;
    bool crcIsShort = false;      // RAR 1.5 to 2.x keep only the low 16 bits
    uint64_t rar5Compression = 0; // RAR 5: the comment block's compression field as stored
};

// RAR 5's archive encryption header: how the key of every header after it comes from the password.
struct HeaderEncryptionRecord {
    uint64_t version = 0; // 0 is AES-256, the only one there is
    unsigned log2Count = 0;
    std::array<uint8_t, 16> salt{};
    std::vector<uint8_t> check; // the password check value and its checksum; empty when absent
};

enum class BlockKind { Main, File, Service, EndOfArchive, HeaderEncryption, Other };

struct Block {
    BlockKind kind = BlockKind::Other;
    uint64_t headerSize = 0; // the whole header, CRC field included
    uint64_t dataSize = 0;   // the data area behind it

    // Main
    bool volume = false;
    bool solid = false;
    bool newVolumeNaming = false;
    bool encryptedHeaders = false;
    PackedComment comment; // RAR 1.5 to 2.x archive comment kept in the main header

    // File, Service (the service's name, e.g. "CMT", is entry.name)
    ArchiveEntry entry;

    // EndOfArchive
    bool moreVolumes = false;

    // HeaderEncryption
    HeaderEncryptionRecord headerEncryption;
};

} // namespace unrar
