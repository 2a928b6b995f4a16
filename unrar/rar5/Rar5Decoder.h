// The RAR 5 compression method (files whose compression version is 0 or 1): LZ77 over a window
// of up to 64 GiB, with literals, lengths and distances coded by canonical prefix codes that each
// block may replace, four repeat distances, and filters (delta, x86 E8/E8E9 calls, ARM branches)
// that turn ranges of the output back into what the archiver read. All of it, filters aside, runs
// on from file to file in a solid run.
//
// The decoder pulls the packed bytes in pieces and pushes the unpacked bytes out in pieces. Its
// window grows with what the data actually produces and never beyond the declared dictionary or
// the unpacked sizes of the run so far, so a 4 GiB declaration on a 2 KiB file costs kilobytes and
// a header that claims gigabytes on a few bytes of packed data costs nothing until they are made.
#pragma once

#include "unrar/decoding/Streams.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

namespace unrar::rar5 {

using decoding::DamagedData;
using decoding::PackedReader;
using decoding::UnpackedWriter;

// A compression version this decoder does not know, or a dictionary above the largest it takes.
class UnsupportedStream : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The window could not be allocated; `size` is what was asked for, in bytes.
class WindowUnavailable : public std::runtime_error {
public:
    explicit WindowUnavailable(uint64_t size);
    uint64_t size;
};

// What a file's compression field says about its stream.
struct StreamFormat {
    unsigned version = 0;                 // 0: 64 distance codes; 1: 80, distances past 4 GiB
    uint64_t dictionarySize = 128 * 1024; // bytes
};

inline constexpr uint64_t largestDictionary = uint64_t{64} << 30;

// For decodeFile: a file whose header stores no size, decoded up to its last block.
inline constexpr uint64_t unknownSize = ~uint64_t{0};

// Reads the version (bits 0-5) and the dictionary size (version 0: 128 KiB << bits 10-13;
// version 1: the same base with a 5-bit exponent, plus base / 32 times the fraction in bits 15-19)
// from a RAR 5 compression field. Throws UnsupportedStream for a version above 1 or a dictionary
// above 64 GiB.
StreamFormat streamFormat(uint64_t compressionField);

// Holds its window (grown as the output grows), the prefix codes and an input buffer.
class Rar5Decoder {
public:
    explicit Rar5Decoder(StreamFormat format = {});
    ~Rar5Decoder();
    Rar5Decoder(Rar5Decoder&&) noexcept;
    Rar5Decoder& operator=(Rar5Decoder&&) noexcept;

    // Forgets everything decoded so far and takes `format` for the run that starts: the next file
    // starts a stream, as a non-solid file does.
    void reset(StreamFormat format);
    void reset();

    // A solid file's own declaration, for the run it continues: a version change applies from
    // this file on, a larger dictionary widens what later matches may reach. Throws
    // UnsupportedStream as streamFormat() does.
    void continueWith(StreamFormat format);

    // Decodes one file, going on from the state the previous file left, as the next file of a
    // solid run does. `read` is asked for `packedSize` bytes at most in all; `write` receives
    // exactly `unpackedSize` bytes in all (or what the stream makes up to its last block, for
    // unknownSize), in pieces of up to 64 KiB, when the call returns.
    // Throws DamagedData when the packed data cannot make the file, WindowUnavailable when the
    // window cannot grow to what the file needs; the bytes written until then stand, and every
    // later call throws DamagedData until reset(). An exception from `read` or `write` passes
    // through and leaves the run broken the same way.
    void decodeFile(uint64_t packedSize, const PackedReader& read, uint64_t unpackedSize, const UnpackedWriter& write);

    // The window's allocated size now, in bytes (for tests and benchmarks).
    uint64_t windowBytes() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Decodes a whole stream held in memory with a fresh decoder, such as an archive comment packed
// with this method. Throws as decodeFile does.
std::string decodeRar5(std::span<const uint8_t> packed, StreamFormat format, size_t unpackedSize);

} // namespace unrar::rar5
