// A small RAR 5 compressor, for compressed archives no corpus holds: large files of many blocks,
// solid files that copy from the files before them, data behind an x86 (E8) filter. It is simple
// rather than good: every block carries the same fixed Huffman tables (9-bit literals, 7-bit
// length codes, 6-bit distance slots, 4-bit low distance bits) and the matcher takes the first
// match a 4-byte hash finds. libarchive decodes what it writes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace rar5pack {

struct CompressedFile {
    std::string name;
    std::string plain;
    bool solid = false;    // goes on from the files before it: its matches may reach into them
    bool e8Filter = false; // its first block's output passes an E8 filter (the data holds no 0xE8)
    bool stored = false;   // kept as it is, outside the compressed stream
};

// A plain RAR 5 archive of the files compressed in order, the main header solid when
// `solidArchive`; a block takes at most `blockInput` bytes of a file. Throws std::runtime_error
// for a filtered file whose data holds 0xE8, which the filter would change.
// Words, numbers and line breaks in an order drawn from `seed`: text that compresses, with no 0xE8.
std::string prose(size_t size, unsigned seed);

std::string compressedArchive(
    const std::vector<CompressedFile>& files, bool solidArchive, size_t blockInput = 64 * 1024);

} // namespace rar5pack
