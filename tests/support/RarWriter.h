// A writer of small, real RAR archives for tests: stored (uncompressed) files in the RAR 4 block
// format (as written by RAR 2.9 to 4.x) and in the RAR 5 format, with every CRC a reader checks.
//
// It exists to make the archives that no corpus shows: a broken header CRC, damaged data, hostile
// names, many files, a file of a GiB. A truncated or damaged archive is made by cutting or editing
// the bytes that `build` returns. Every failure throws std::runtime_error naming the file and step.
#ifndef MOLBRIN_TESTS_RARWRITER_H
#define MOLBRIN_TESTS_RARWRITER_H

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

void writeFile(const std::string& path, const std::string& bytes);

// Streams one stored file of `size` bytes whose content is produced by `fill(offset, buffer, n)`,
// without holding it in memory (for archives of a GiB and more). `fill` is called once for each
// part of the content, in order.
void writeLargeStored(const std::string& path, Format, const std::string& name, uint64_t size,
    const std::function<void(uint64_t offset, char* buffer, size_t n)>& fill);

// The CRC-32 that RAR (and zip, and zlib) use, continued from `crc` over `size` bytes.
uint32_t crc32(uint32_t crc, const void* data, size_t size);

} // namespace rarwriter

#endif
