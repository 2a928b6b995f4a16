// A writer of small, real RAR archives for tests: stored (uncompressed) files in the RAR 4 block
// format (as written by RAR 2.9 to 4.x) and in the RAR 5 format, with every CRC a reader checks.
// In RAR 4 it also encrypts files for real (AES-128, as RAR 3.x does), and cuts given packed data,
// such as a real compressed file's, into volume sets, with a self-extractor's stub in front.
//
// It exists to make the archives that no corpus shows: a broken header CRC, damaged data, hostile
// names, many files, a file of a GiB. A truncated or damaged archive is made by cutting or editing
// the bytes that `build` returns. Every failure throws std::runtime_error naming the file and step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rarwriter {

enum class Format { Rar4, Rar5 };

// HardLink and FileCopy exist in RAR 5 only; `build` refuses them in RAR 4.
enum class EntryKind { File, Directory, Symlink, HardLink, FileCopy };

struct Entry {
    std::string name; // stored bytes as given ('/' separators; RAR 4 stores '\\')
    std::string data; // file content, stored (method 0)
    EntryKind kind = EntryKind::File;
    std::string linkTarget;     // Symlink / HardLink / FileCopy target
    uint32_t unixMode = 0644;   // host OS is Unix; mode bits kept in the attributes
                                // (a Directory keeps them as given: pass 0755 for a usable one)
    int64_t mtime = 1700000000; // Unix seconds (RAR 4 keeps it as local DOS time, 2 s steps)
    bool badHeaderCrc = false;  // header CRC stored wrong
    bool badDataCrc = false;    // data CRC stored wrong (data itself intact)
    bool encrypted = false;     // sets the encrypted flag/record only; data is not really encrypted
    std::string password;       // RAR 4 only: the data really is encrypted, with AES-128 as RAR 3.x
                                // does (unpack version 2.9, a salt), under this password
};

struct Archive {
    Format format = Format::Rar5;
    std::vector<Entry> entries;
    bool solid = false;       // sets the archive's solid flag
    std::string comment;      // archive comment, stored uncompressed where the format allows
    bool endOfArchive = true; // RAR 4 may end without its end-of-archive block
};

// The whole archive in memory.
std::string build(const Archive&);

// A file whose packed data is given as it is, e.g. taken from an archive the RAR archiver made.
struct PackedFile {
    std::string name;
    std::string packed; // the data as it follows the header, before any encryption here
    uint64_t unpackedSize = 0;
    uint32_t crc = 0; // of the unpacked data
    uint8_t unpackVersion = 29;
    uint8_t method = 0x33;
    bool continuesSolid = false; // the file's solid flag: its compression goes on from the file before
    std::string password;        // when set, `packed` is encrypted: with AES-128 as RAR 3.x does
                                 // (unpack version 2.9 and later), with RAR 1.5's cipher (below 2.0)
    bool withoutSalt = false;    // AES-128 under the key of the password alone, no salt stored
    uint32_t unixMode = 0644;
    int64_t mtime = 1700000000;
};

// A RAR 4 archive of given packed files, as one archive or cut into a volume set.
struct PackedArchive {
    std::vector<PackedFile> files;
    bool solid = false;      // the archive's solid flag
    uint64_t volumeData = 0; // the most packed bytes a volume holds; 0 makes one archive, no set
    std::string stub;        // in front of the first volume, as a self-extractor's
};

// Each volume's bytes, first volume first (the set's names are name.part1.rar, name.part2.rar...).
// A file that does not fit goes on in the next volume: each part has its own header with the split
// flags, the CRC of its own packed bytes in all but the last part, the file's CRC in the last. Each
// volume but the last ends with an end block that announces the next.
std::vector<std::string> buildVolumes(const PackedArchive&);

// The files of a one-volume RAR 4 archive with their packed data, as they lie in it.
std::vector<PackedFile> packedFilesOf(const std::string& archive);

void writeFile(const std::string& path, const std::string& bytes);

// Streams one stored file of `size` bytes whose content is produced by `fill(offset, buffer, n)`,
// without holding it in memory (for archives of a GiB and more). `fill` is called once for each
// part of the content, in order.
void writeLargeStored(const std::string& path, Format, const std::string& name, uint64_t size,
    const std::function<void(uint64_t offset, char* buffer, size_t n)>& fill);

// The CRC-32 that RAR (and zip, and zlib) use, continued from `crc` over `size` bytes.
uint32_t crc32(uint32_t crc, const void* data, size_t size);

} // namespace rarwriter
