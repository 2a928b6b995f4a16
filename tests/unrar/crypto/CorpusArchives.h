// Just enough of the RAR 5 and RAR 3.x/4.x header layouts to find, in the corpus's real archives,
// the fields the decryption tests need: salts, IVs, check values, CRCs and where the data lies. With
// encrypted headers, each header is decrypted with the unit under test as the walk reaches it.
#pragma once

#include "tests/unrar/crypto/CryptoTesting.h"
#include "unrar/crypto/Rar5Key.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cryptotest {

// The CRC-32 that MANIFEST.tsv gives for an entry of an archive of the corpus.
std::optional<uint32_t> manifestCrc(const std::string& archive, const std::string& entry);
enum class Format { Rar4, Rar5, Other };
// The corpus's .rar archives of a format (RAR 4 stands for RAR 1.5 to 4.x), sorted by name.
std::vector<std::string> corpusArchives(Format format);

// --- RAR 5 ---

constexpr uint64_t rar5TypeFile = 2;
constexpr uint64_t rar5TypeEncryption = 4;
constexpr uint64_t rar5TypeEnd = 5;

struct Rar5Encryption {
    uint64_t version = 0;
    uint64_t flags = 0;
    unsigned log2Count = 0;
    std::array<uint8_t, 16> salt{};
    std::array<uint8_t, 16> iv{}; // file records only
    Bytes check;                  // 12 bytes when the record has one, else empty
};

struct Rar5Header {
    uint32_t storedCrc = 0;
    uint32_t computedCrc = 0;
    uint64_t type = 0;
    size_t dataOffset = 0;
    uint64_t dataSize = 0;
    // File headers.
    std::string name;
    uint64_t unpackedSize = 0;
    bool hasCrc = false;
    uint32_t dataCrc = 0;
    uint64_t compression = 0;
    std::optional<Rar5Encryption> encryption; // the file's record, or the archive's (type 4)
    std::optional<std::array<uint8_t, 32>> blake2sp;

    bool stored() const { return ((compression >> 7) & 7) == 0; }
    // The file's checksum is kept in its keyed form.
    bool keyedChecksums() const { return encryption && (encryption->flags & 0x02) != 0; }
};

struct Rar5Walk {
    std::optional<Rar5Encryption> headerEncryption;
    std::optional<unrar::crypto::Rar5Keys> headerKeys;
    std::vector<Rar5Header> headers; // in order; the walk stops after the first with a wrong CRC
    bool reachedEnd = false;
};

// Walks the headers from the signature on; with encrypted headers, decrypts them with the keys
// derived from `password` and the encryption header's salt.
Rar5Walk walkRar5(const Bytes& archive, std::string_view password);

// --- RAR 3.x/4.x ---

constexpr uint8_t rar4TypeMain = 0x73;
constexpr uint8_t rar4TypeFile = 0x74;
constexpr uint8_t rar4TypeEnd = 0x7B;
constexpr uint16_t rar4MainEncryptedHeaders = 0x0080;
constexpr uint16_t rar4FileEncrypted = 0x0004;
constexpr uint16_t rar4FileSalt = 0x0400;

struct Rar4Header {
    uint16_t storedCrc = 0;
    uint16_t computedCrc = 0;
    uint8_t type = 0;
    uint16_t flags = 0;
    Bytes bytes; // the header as stored (decrypted where the headers are encrypted), unpadded
    size_t dataOffset = 0;
    uint64_t dataSize = 0;
    // File headers.
    uint32_t unpackedSize = 0;
    uint32_t dataCrc = 0;
    uint8_t version = 0;
    uint8_t method = 0;
    std::string name;
    std::optional<std::array<uint8_t, 8>> salt;
};

struct Rar4Walk {
    uint16_t mainFlags = 0;
    std::vector<Rar4Header> headers; // after the main header; stops after the first wrong CRC
    bool reachedEnd = false;
};

Rar4Walk walkRar4(const Bytes& archive, std::string_view password);

// A file's data, once decrypted, unpacked by libunarr: the file's header is written again without
// its encryption flags, salt and comment into a one-file archive around `plainData`. Empty when
// libunarr refuses it, which it does when the data's CRC-32 does not match the header's.
std::optional<Bytes> unpackRar4File(const Rar4Header& file, std::span<const uint8_t> plainData);

} // namespace cryptotest
