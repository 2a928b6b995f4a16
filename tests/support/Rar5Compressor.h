// A small RAR 5 compressor, for compressed archives no corpus holds: large files of many blocks,
// solid files that copy from the files before them, filtered data, tables of every shape, matches
// far back under big dictionaries, and the newer algorithm version. It is simple rather than good.
//
// Two kinds of tables: `Tables::Fixed` (the default, as the first version of this compressor wrote
// them) gives every block the same incomplete tables (9-bit literals, 7-bit length codes, 6-bit
// distance slots, 4-bit low distance bits); `Tables::Fitted` builds each block's tables from the
// frequencies of its symbols, complete prefix codes of at most 15 bits, coded through the bit-length
// table with its run codes 16-19 the way archivers write them; `Tables::Deep` is fitted too, with
// codes up to 15 bits. Only fitted tables reach the repeat distances (258-261), the last length
// (257) and the repeat-length table.
//
// libarchive (dictionaries up to 64 MiB) and unar (algorithm version 0) decode what it writes; no
// decoder on this machine reads version 1, whose code differs in two places only: the compression
// field (`compressionField`) and the distance alphabet's size (`distanceSlots`).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rar5pack {

// Deep: fitted to the symbols in use, in the order of their frequencies, but skewed so that the
// codes run to 15 bits, the longest a decoder's tables must take.
enum class Tables { Fixed, Fitted, Deep };

enum class FilterType : unsigned { Delta = 0, E8 = 1, E8E9 = 2, Arm = 3 };

// A filter over `length` bytes of a file from `start` (4 bytes to 4 MiB, and at most half the
// declared dictionary for libarchive); a file's filters come in order and do not overlap. The
// compressor applies the filter's inverse to those bytes before it compresses them, so the decoder's
// filter gives the file back as it is. Positions count from the start of the file, in a solid run
// too, as the decoders count them; a filter is announced up to 300 bytes before its start, so the
// stream's start field is not always 0.
struct Filter {
    FilterType type = FilterType::E8;
    size_t start = 0;
    size_t length = 0;
    unsigned channels = 1; // Delta: 1 to 32
};

// A match the compressor must take: at `at` in the file, `length` bytes from `distance` back (into
// the files before it in a solid run). Throws std::runtime_error when the bytes differ. A length
// beyond one match's reach becomes one match and repeats of it (257, then 258 for the rest).
struct ForcedMatch {
    size_t at = 0;
    uint64_t distance = 0;
    size_t length = 0;
};

// A file to compress. The matcher holds the solid run's bytes and 8 bytes more for each of them (its
// hash chain): runs of hundreds of MiB belong in a plan (below) rather than here.
struct CompressedFile {
    std::string name;
    std::string plain;
    bool solid = false;    // goes on from the files before it: its matches may reach into them
    bool e8Filter = false; // its first block's output passes an E8 filter (the data holds no 0xE8)
    bool stored = false;   // kept as it is, outside the compressed stream
    std::vector<Filter> filters;
    std::vector<ForcedMatch> forcedMatches; // in order of `at`
};

// What the blocks hold, counted as they are written: for tests that a case reaches what it is for.
struct Tally {
    std::array<uint64_t, 306> mainSymbols{}; // literals, 256 filters, 257-261 repeats, 262- lengths
    std::array<uint64_t, 80> distanceSlots{};
    uint64_t blocks = 0;
    uint64_t blocksKeepingTables = 0;
    unsigned longestCode = 0; // in the tables the blocks use
};

struct Options {
    size_t blockInput = 64 * 1024; // the most bytes of a file one block covers
    Tables tables = Tables::Fixed;
    bool keepTables = false;        // the first block of a solid run (a file that is not solid and the solid
                                    // ones after it) carries tables made for all the run's blocks; every
                                    // other block carries none and keeps them (flag 0x80 clear)
    bool repeats = false;           // fitted tables: matches at a remembered distance become 257-261
    size_t chainLength = 1;         // candidates tried per position; 1 takes the first a 4-byte hash finds
    uint64_t maxDistance = 1 << 20; // the farthest match the matcher looks for (forced matches go farther)
    unsigned version = 0;           // the algorithm version: 0, or 1 (80 distance codes, fitted tables only)
    uint64_t dictionary = 2 << 20;  // declared; version 0: a power of two from 128 KiB to 4 GiB; version 1:
                                    // (128 KiB << e) * (32 + f) / 32, e < 32, f < 32
    size_t trailingBytes = 0;       // zeros after each file's last block, inside its packed size. The archiver
                                    // writes none, and libarchive 3.6.2 takes them for another block; unar
                                    // 1.10.1 reads a few bits past a solid file's last block and fails some
                                    // streams without them (AES padding gives it that room)
    Tally* tally = nullptr;         // when set, counts what is written
};

// Words, numbers and line breaks in an order drawn from `seed`: text that compresses, with no 0xE8.
std::string prose(size_t size, unsigned seed);

// Bytes drawn from `seed` that do not compress, every value among them.
std::string noise(size_t size, unsigned seed);

// Complete prefix code lengths of at most 15 bits for the frequencies, as the fitted tables take
// them (a table with fewer than two symbols in use gets codes for unused ones, to be complete).
std::vector<unsigned> codeLengths(const std::vector<uint64_t>& frequencies);

// A plain RAR 5 archive of the files compressed in order, the main header solid when
// `solidArchive`. Throws std::runtime_error for what it cannot write: a file under `e8Filter` whose
// filtered range holds 0xE8 (kept from the first version, whose filter was to change nothing), a
// forced match that does not match, options that do not go together.
std::string compressedArchive(const std::vector<CompressedFile>& files, bool solidArchive, const Options& options);

// The first version's call: fixed tables, a block taking at most `blockInput` bytes of a file.
std::string compressedArchive(
    const std::vector<CompressedFile>& files, bool solidArchive, size_t blockInput = 64 * 1024);

// The compression field of a file header: version, solid flag, method 3, dictionary. Version 1 codes
// the dictionary as a 5-bit exponent (bits 10-14) and a 5-bit fraction (bits 15-19). Throws for a
// size the version cannot state.
uint64_t compressionField(unsigned version, uint64_t dictionary, bool solid);

// A file too big to hold, described as a plan: runs of given bytes, each compressed on its own, and
// copies from far back, which cost a few bits for each 4 KiB. The archive (one file) stays small and
// is written whole; the file's output is never held: its CRC-32 is computed by walking the plan,
// under 1 s for each GiB.
struct PlanStep {
    std::string data;      // when not empty: these bytes
    uint64_t distance = 0; // otherwise: `length` bytes copied from `distance` back (the copy may
    uint64_t length = 0;   // overlap itself: a short distance repeats the bytes before it)
};

struct StreamPlan {
    std::string name = "big.bin";
    std::vector<PlanStep> steps;
    Options options;
};

struct StreamedArchive {
    uint64_t unpackedSize = 0;
    uint32_t crc = 0; // of the unpacked file
    uint64_t archiveSize = 0;
};

// Writes the plan's archive to `path`. Throws std::runtime_error for a copy from before the start
// or from beyond the declared dictionary.
StreamedArchive writeStreamedArchive(const std::string& path, const StreamPlan& plan);

// The bytes of the plan's output from `offset`, `size` of them: for tests that look at a part.
std::string planBytes(const StreamPlan& plan, uint64_t offset, size_t size);

} // namespace rar5pack
