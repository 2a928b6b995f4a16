// The RAR 2.9 compression method (unpack versions 29 and 36, written by RAR 2.9 to 4.x): LZ77 over
// a window of up to 4 MiB with four canonical codes (main, distance, low distance bits, length)
// that a block may replace or patch, blocks of PPMd (variant H) the stream switches to and back
// from, and filters the stream defines for ranges of its output (x86 calls, Itanium branches, delta,
// RGB images, audio). The archiver ships each filter as a program for its virtual machine; only the
// standard programs, recognised by the CRC-32 and length of their code, are run here, natively.
//
// The decoder pulls the packed bytes in pieces and pushes the unpacked bytes out in pieces: it holds
// its window (sized down to what the run can reach where that is less than 4 MiB), an input buffer,
// the filters' 256 KiB work memory and the PPMd model the stream asks for, whatever sizes a header
// claims.
#pragma once

#include "unrar/decoding/Streams.h"

#include <cstdint>
#include <memory>

namespace unrar::rar29 {

using decoding::DamagedData;
using decoding::PackedReader;
using decoding::UnpackedWriter;

// The stream asks for a filter program that is not one of the standard ones. Such a program would
// need the archiver's virtual machine, which this decoder does not have: the file cannot be unpacked
// here, although its data may well be sound. It is a DamagedData so that a caller that only tells
// damage from success still stops; a caller that reports why catches it first.
class UnknownFilter : public DamagedData {
public:
    using DamagedData::DamagedData;
};

// A decoder that was moved from may only be destroyed or assigned to.
class Rar29Decoder {
public:
    Rar29Decoder();
    ~Rar29Decoder();
    Rar29Decoder(Rar29Decoder&&) noexcept;
    Rar29Decoder& operator=(Rar29Decoder&&) noexcept;

    // Forgets everything decoded so far: the next file starts a stream, as a file of a non-solid
    // archive (or the first file of a solid one) does. The window's memory is kept for reuse.
    void reset();

    // Decodes one file, going on from the state the previous file left, as the next file of a solid
    // archive does. `read` is asked for `packedSize` bytes at most in all; `write` receives exactly
    // `unpackedSize` bytes in all, in pieces of at most 256 KiB, when the call returns. Throws
    // DamagedData when the packed data cannot make the file, UnknownFilter when it asks for a filter
    // program that is not a standard one; the bytes written until then stand, and every later call
    // throws DamagedData too until reset(). An exception from `read` or `write` passes through and
    // leaves the decoder in the same state.
    void decodeFile(uint64_t packedSize, const PackedReader& read, uint64_t unpackedSize, const UnpackedWriter& write);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace unrar::rar29
