// The RAR 1.5 to 4.x block layout as the corpus tests read it, to pull files' packed data out of
// real archives: each block's type, flags and sizes, and of a file block the fields the tests
// compare against (sizes, CRC-32, unpack version and method, stored name). Every read is checked
// against the archive's end and throws std::out_of_range past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace packedstreams {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t typeMain = 0x73;
constexpr uint8_t typeFile = 0x74;
constexpr uint8_t typeComment = 0x75;
constexpr uint8_t typeEnd = 0x7B;
constexpr uint16_t mainVolume = 0x0001;
constexpr uint16_t mainComment = 0x0002;
constexpr uint16_t mainSolid = 0x0008;
constexpr uint16_t mainEncryptedHeaders = 0x0080;
constexpr uint16_t mainFirstVolume = 0x0100;
constexpr uint16_t fileSplitBefore = 0x0001;
constexpr uint16_t fileSplitAfter = 0x0002;
constexpr uint16_t fileEncrypted = 0x0004;
constexpr uint16_t fileSolid = 0x0010;
constexpr uint16_t fileDirectory = 0x00E0; // all three dictionary bits
constexpr uint16_t fileLarge = 0x0100;
constexpr uint16_t fileSalt = 0x0400;
constexpr uint16_t blockHasData = 0x8000;
constexpr uint8_t methodStored = 0x30;
extern const std::string signature;

// `size` bytes at `offset`, least significant first.
uint64_t little(const Bytes& bytes, size_t offset, int size);

// Where the first signature starts, if anywhere (an SFX archive has its module before it).
std::optional<size_t> signatureAt(const Bytes& bytes);

struct Block {
    size_t offset = 0;
    uint8_t type = 0;
    uint16_t flags = 0;
    size_t headerSize = 0;
    uint64_t dataSize = 0; // a file's packed size, with its high half when the header has one
    size_t dataOffset() const { return offset + headerSize; }
};

struct FileHeader {
    uint64_t unpackedSize = 0;
    uint32_t crc = 0;
    uint8_t version = 0;
    uint8_t method = 0;
    size_t nameOffset = 0;
    std::string name; // the stored bytes, a Unicode form after a zero byte included
    size_t afterName() const { return nameOffset + name.size(); }
};

// Calls `visit` for each block after the signature that starts at `start`, up to the end block or a
// header too short to be one, or until `visit` returns false.
void walkBlocks(const Bytes& bytes, size_t start, const std::function<bool(const Block&)>& visit);

FileHeader readFileHeader(const Bytes& bytes, const Block& block);

// A stored name as the tests compare it: up to its zero byte, '\' turned to '/'.
std::string entryName(std::string stored);

// `size` bytes at `offset`; throws when they run past the end.
Bytes slice(const Bytes& bytes, size_t offset, uint64_t size);

} // namespace packedstreams
