// A RAR 5 stream written symbol by symbol, for what no compressor here writes on purpose: each
// filter, the repeat codes, blocks that keep their tables, distances of version 1, broken tables.
// Every table is a complete prefix code (as archivers write them), sent with the run codes of the
// table-length alphabet; the stream wraps into a one-file archive for libarchive to check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rar5test {

class StreamBuilder {
public:
    explicit StreamBuilder(unsigned version = 0);

    // Opens a block; `withTables` sends the tables (else the block keeps those before it, and the
    // builder codes with the last ones it made, or the complete ones).
    // `lengths` replaces the complete code's lengths, for broken tables.
    void startBlock(bool withTables = true, const std::vector<uint8_t>& lengths = {});
    void literal(uint8_t byte);
    void literals(const std::string& bytes);
    // `length` as the output gets it: the bonus the decoder adds for far distances is taken off.
    void match(size_t length, uint64_t distance);
    // Repeat distance `index` (0-3) with a length of its own; the last match again.
    void repeat(unsigned index, size_t length);
    void repeatLast();
    // A filter over `length` bytes starting `start` bytes after the next one written.
    void filter(unsigned type, uint32_t start, uint32_t length, unsigned channels = 1);
    void endBlock(bool last);

    const std::string& stream() const { return stream_; }
    size_t tableSize() const;

private:
    void put(uint64_t value, unsigned count);
    void putSymbol(size_t table, unsigned symbol);
    void putLength(size_t table, size_t length);
    void putTables(const std::vector<uint8_t>& lengths);

    unsigned version_;
    std::vector<uint8_t> bits_; // the open block's bits, one per byte
    std::vector<std::vector<uint32_t>> codes_;
    std::vector<std::vector<uint8_t>> codeLengths_;
    std::string stream_;
    bool sentTables_ = false;
};

// The complete canonical-code lengths the builder uses for a table of `symbols`.
std::vector<uint8_t> completeLengths(size_t symbols);

// A one-file RAR 5 archive holding `stream` as the compressed data of `plain`.
std::string archiveOf(const std::string& stream, const std::string& plain, uint64_t compressionField);

} // namespace rar5test
