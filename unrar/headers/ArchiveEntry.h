// What the layer's own header parsing knows about one entry of an archive. Both block formats
// are read into this one shape; the engines are asked only for the unpacked bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace unrar {

enum class ArchiveFormat { Rar4, Rar5 };

enum class EntryKind { File, Directory, Symlink, HardLink, FileCopy };

// Host systems as the library's header record numbers them.
enum HostSystem : unsigned { HostMsDos = 0, HostOs2 = 1, HostWindows = 2, HostUnix = 3 };

// How a RAR 5 file is encrypted, from its encryption record: AES-256-CBC under a key derived from
// the password with this salt and count.
struct FileEncryption {
    unsigned log2Count = 0;
    std::array<uint8_t, 16> salt{};
    std::array<uint8_t, 16> iv{};
    std::vector<uint8_t> check;  // the password check value and its checksum; empty when absent
    bool keyedChecksums = false; // the CRC-32 and BLAKE2sp fields hold keyed forms
};

// Where one part of an entry's packed data lies: volume by volume for a file split over a set.
struct DataPart {
    size_t volumeIndex = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
};

struct ArchiveEntry {
    std::string name; // '/' between folders, no trailing '/'
    EntryKind kind = EntryKind::File;
    std::string linkTarget;   // RAR 5 redirection target; RAR 4 links keep theirs in the data
    bool windowsLink = false; // the target was written by Windows (may use '\' and drive names)

    bool splitBefore = false;
    bool splitAfter = false; // of the first part: the entry goes on in the next volume
    // RAR 5: the header holds bytes past its last field that no extra area claims. Its data still
    // starts where the header's size says; some readers start it right after the fields.
    bool headerHasUnusedBytes = false;
    bool encrypted = false;
    std::optional<FileEncryption> encryption; // RAR 5, once its record is read
    bool hasComment = false;
    bool solid = false;

    uint64_t packedSize = 0; // over all parts, once the entry is complete
    uint64_t unpackedSize = 0;
    bool unpackedSizeKnown = true;
    uint32_t headerCrc = 0; // the CRC field of the first part, as the header shows it
    uint32_t dataCrc = 0;   // of the whole unpacked file, from the last part
    bool hasDataCrc = false;
    std::optional<std::array<uint8_t, 32>> blake2; // BLAKE2sp of the unpacked file (RAR 5)

    unsigned hostSystem = HostMsDos;
    uint64_t rar5Compression = 0; // RAR 5's compression field as stored (version, solid, method, dictionary)
    unsigned unpackVersion = 0;   // 15..29 for RAR 4, 50 for RAR 5
    unsigned method = 0x30;       // 0x30 stored .. 0x35 best
    uint32_t attributes = 0;
    uint32_t dosTime = 0; // local time, DOS format
    int64_t modified = 0; // Unix seconds
    uint32_t modifiedNanoseconds = 0;
    bool hasModified = false;

    size_t ordinal = 0;          // position among the archive's entries, counted as the engines count
    size_t volumeIndex = 0;      // volume that holds the entry's header
    uint64_t headerOffset = 0;   // of the header within that volume
    std::vector<DataPart> parts; // the packed data, first part first

    // RAR 3.x/4.x: the salt that, with the password, gives the AES-128 key and IV of the file's
    // encrypted data; absent for unencrypted files and RAR 2.x's cipher.
    std::optional<std::array<uint8_t, 8>> rar3Salt;
};

} // namespace unrar
