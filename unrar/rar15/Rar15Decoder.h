// The RAR 1.5 compression method (files and comments whose unpack version is 15): an LZ77 scheme
// over a 64 KiB window whose literals, offsets and flags go through fixed prefix codes and then
// through byte tables that reorder themselves as they are used, the code for each chosen by running
// averages of what came before. All of that state runs on from file to file in a solid archive.
//
// The decoder pulls the packed bytes in pieces and pushes the unpacked bytes out in pieces: it
// never holds more than its window and one input buffer, whatever sizes a header claims.
#pragma once

#include "unrar/decoding/Streams.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

namespace unrar::rar15 {

// The packed-data reader and writer, and the damage a stream can show, are those every decoder
// of the layer shares.
using decoding::DamagedData;
using decoding::PackedReader;
using decoding::UnpackedWriter;

// Holds about 85 KiB (the window and an input buffer), allocated once. A decoder that was moved
// from may only be destroyed or assigned to.
class Rar15Decoder {
public:
    Rar15Decoder();
    ~Rar15Decoder();
    Rar15Decoder(Rar15Decoder&&) noexcept;
    Rar15Decoder& operator=(Rar15Decoder&&) noexcept;

    // Forgets everything decoded so far: the next file starts a stream, as a file of a non-solid
    // archive (or the first file of a solid one) does.
    void reset();

    // Decodes one file, going on from the state the previous file left, as the next file of a
    // solid archive does. `read` is asked for `packedSize` bytes at most in all; `write` receives
    // exactly `unpackedSize` bytes in all, in pieces of up to 64 KiB, when the call returns.
    // Throws DamagedData when the packed data cannot make the file; the bytes written until then
    // stand, and every later call throws too until reset(). An exception from `read` or `write`
    // passes through and leaves the decoder in the same state.
    void decodeFile(uint64_t packedSize, const PackedReader& read, uint64_t unpackedSize, const UnpackedWriter& write);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Decodes a whole stream held in memory with a fresh decoder, such as an archive comment packed
// with this method. Throws DamagedData as decodeFile does.
std::string decodeRar15(std::span<const uint8_t> packed, size_t unpackedSize);

} // namespace unrar::rar15
