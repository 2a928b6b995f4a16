// The RAR 2.0 compression method (files whose unpack version is 20 or 26): LZ77 over a window of up
// to 1 MiB, its literals, matches, distances and lengths coded by prefix codes that the packed
// data sends as tables of code lengths, and a multimedia mode in which each byte is the error of a
// linear predictor over up to four interleaved channels. The data switches between the two modes
// wherever it sends a new table; tables, window, recent distances and predictors run on from file
// to file in a solid archive.
//
// The decoder pulls the packed bytes in pieces and pushes the unpacked bytes out in pieces. Its
// window is sized by what the stream can reach: the first file's size, at most 1 MiB, taken once
// for a run and grown once, to the full 1 MiB, only when a later file of a solid run goes past it.
#pragma once

#include "unrar/decoding/Streams.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace unrar::rar20 {

using decoding::DamagedData;
using decoding::PackedReader;
using decoding::UnpackedWriter;

// A decoder that was moved from may only be destroyed or assigned to.
class Rar20Decoder {
public:
    Rar20Decoder();
    ~Rar20Decoder();
    Rar20Decoder(Rar20Decoder&&) noexcept;
    Rar20Decoder& operator=(Rar20Decoder&&) noexcept;

    // Forgets everything decoded so far: the next file starts a stream, as a file of a non-solid
    // archive (or the first file of a solid one) does.
    void reset();

    // Decodes one file, going on from the state the previous file left, as the next file of a
    // solid archive does. `read` is asked for `packedSize` bytes at most in all; `write` receives
    // exactly `unpackedSize` bytes in all, in pieces of up to 64 KiB, when the call returns.
    //
    // Throws DamagedData when the packed data cannot make the file; the bytes written until then
    // stand. The state stays sound after a failure, so the next file of the stream is decoded
    // from whatever it holds then: a file that does not depend on what was lost decodes right, one
    // that does comes out wrong (which its CRC shows) or fails. An exception from `read` or
    // `write` passes through the same way.
    void decodeFile(uint64_t packedSize, const PackedReader& read, uint64_t unpackedSize, const UnpackedWriter& write);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Decodes a whole stream held in memory with a fresh decoder, such as an archive comment packed
// with this method. Throws DamagedData as decodeFile does.
std::string decodeRar20(std::span<const uint8_t> packed, size_t unpackedSize);

} // namespace unrar::rar20
