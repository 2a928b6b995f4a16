// A small compressor for the RAR 2.9 method (unpack version 29), for the streams no corpus holds:
// long files that wrap the window, solid files, every kind of match and, above all, the standard
// filters, which the archiver writes only for executables, images and sound. It is simple rather
// than good: every block carries the same fixed tables (8- and 9-bit main codes, 5- and 6-bit
// distance slots, 4- and 5-bit low distance bits and lengths) and the matcher takes the last match
// a 3-byte hash finds.
//
// The archiver ships each filter as a program for its virtual machine, which decoders recognise by
// the CRC-32 and length of its code. The programs written here are not the archiver's: each is
// made of static data only (which a virtual machine loads and runs as an empty program), with four
// of its bytes chosen so that its length and CRC-32 are those of the standard program, and its
// first byte the XOR of the others, as a program's must be. libunarr and libarchive recognise them
// as they recognise the real ones; what they do not run (the Itanium filter, a program that is not
// standard) has no reference to be compared with but the test's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rar29pack {

using Bytes = std::vector<uint8_t>;

enum class Filter { E8, E8E9, Itanium, Delta, Rgb, Audio };

class Rar29Writer {
public:
    // Begins a stream with a block header of the fixed tables.
    Rar29Writer();

    void literal(uint8_t byte);
    // A match of `length` bytes (2 to 255) from `distance` back (1 to 4 MiB); 2-byte matches only
    // from at most 256 back.
    void match(uint32_t distance, uint32_t length);
    // The last match again (symbol 258), and a new length on one of the last four distances.
    void repeatLast();
    void oldDistance(unsigned index, uint32_t length);
    // The same tables again in a new block header, as changes to the last ones (all zero).
    void newTables();

    // A filter over `length` bytes from `startFromHere` bytes past the current position, with the
    // given first registers (channels, or the RGB filter's stride and byte offset).
    void filter(Filter kind, uint32_t startFromHere, uint32_t length, uint32_t register0 = 0, uint32_t register1 = 0);
    // A filter whose program `code` is given as it is (made with programCode, or not a standard one).
    void filterProgram(
        const Bytes& code, uint32_t startFromHere, uint32_t length, uint32_t register0 = 0, uint32_t register1 = 0);

    // A filter that runs again a program defined before (`program`, counted from 0 in the order
    // defined), over as many bytes as its last block, from `startFromHere` bytes past the position.
    void filterAgain(unsigned program, uint32_t startFromHere, uint32_t register0 = 0);

    // Compresses `data` with literals and matches found by a 3-byte hash over everything written.
    void compress(const Bytes& data);

    // Ends the file with the end-of-file mark, saying whether the next file starts with a block
    // header, and returns its packed bytes; the next file's bits start afresh.
    Bytes endFile(bool nextHasNewTables = false);
    // Ends the file without the mark.
    Bytes endFileUnmarked();

    uint64_t position() const { return history_.size(); }
    // Everything the stream unpacks to so far, the files before this one included.
    const Bytes& unpacked() const { return history_; }

private:
    void bits(uint32_t value, unsigned count);
    void symbol(const std::vector<uint32_t>& codes, const std::vector<uint8_t>& lengths, unsigned value);
    void number(uint32_t value);
    void blockHeader(bool keepOld);
    void longMatch(uint32_t distance, uint32_t length);
    void writeDefinition(const Bytes& definition, uint8_t flags);
    void remember(uint32_t distance, uint32_t length);
    Bytes takeBytes();

    Bytes packed_;
    uint32_t pending_ = 0; // bits not yet a whole byte, at the bottom
    unsigned pendingCount_ = 0;
    Bytes history_;               // everything the stream unpacks to so far
    std::vector<int64_t> lastAt_; // by 3-byte hash: where it was seen last
    uint32_t oldDistances_[4] = {};
    uint32_t lastDistance_ = 0;
    uint32_t lastLength_ = 0;
    unsigned programs_ = 0; // programs defined so far, each used once
};

// A program of `kind`'s length and CRC-32, made as the header says.
Bytes programCode(Filter kind);

// What an encoder does to a block before compressing it, so that `kind`'s filter undoes it:
// `filePosition` is where the block starts in its file, register0 and register1 as for filter().
Bytes forwardFilter(
    Filter kind, const Bytes& block, uint64_t filePosition, uint32_t register0 = 0, uint32_t register1 = 0);

} // namespace rar29pack
