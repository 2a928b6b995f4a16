#pragma once
// What the decoders' tests feed a decoder through: a source over bytes held in memory that hands
// out at most `piece` bytes a call and counts in `handedOut` what it has handed out, so that a test
// sees a read past the packed size; the check the tests' writers make on every block; a decode of
// one file through both; and the sources and sizes of the hostile tests that cut a good stream
// short or claim too much for it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <vector>

// `source` is a std::span<const uint8_t> or a std::string_view; the source holds a copy of it (not
// of its bytes) and a reference to `handedOut`.
template <class Source> auto pieceSource(Source source, size_t piece, uint64_t& handedOut)
{
    return [source, piece, &handedOut](std::span<uint8_t> buffer) {
        size_t count = std::min({buffer.size(), piece, static_cast<size_t>(source.size() - handedOut)});
        std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(handedOut), count, buffer.begin());
        handedOut += count;
        return count;
    };
}

// Throws std::out_of_range out of the test when `written` more bytes after `before` pass `most`.
inline void refuseOutputPast(uint64_t before, size_t written, uint64_t most, const char* what)
{
    if (before + written > most)
        throw std::out_of_range(what);
}

// Decodes one file with `decoder` from a pieceSource over `source` (which may go on past
// `packedSize`, to show a read too far) into a Decoded of output, failure, bytesRead and
// largestPiece. Writing past `unpackedSize`, or more than `mostOutput` (what the packed bytes can
// make), throws std::out_of_range out of the test; a Damaged exception's message is the failure.
template <class Decoded, class Damaged, class Decoder, class Source>
Decoded decodeWithin(
    Decoder& decoder, Source source, uint64_t packedSize, uint64_t unpackedSize, size_t piece, uint64_t mostOutput)
{
    Decoded result;
    auto read = pieceSource(source, piece, result.bytesRead);
    auto write = [&](std::span<const uint8_t> bytes) {
        refuseOutputPast(result.output.size(), bytes.size(), unpackedSize, "the decoder wrote past the unpacked size");
        refuseOutputPast(result.output.size(), bytes.size(), mostOutput, "the decoder made more than its input can");
        result.output.insert(result.output.end(), bytes.begin(), bytes.end());
        result.largestPiece = std::max(result.largestPiece, bytes.size());
    };
    try {
        decoder.decodeFile(packedSize, read, unpackedSize, write);
    } catch (const Damaged& damaged) {
        result.failure = damaged.what();
    }
    return result;
}

// Whether `whole` starts with `part`.
template <class Container> bool isPrefix(const Container& part, const Container& whole)
{
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// One way of handing a decoder a good stream of `packedSize` bytes wrongly: its source cut to
// `sourceSize` bytes, or a packed or unpacked size that claims more than the stream holds.
struct ShortSourceCase {
    const char* what;
    size_t sourceSize;
    uint64_t packedSize;
    uint64_t unpackedSize;
};

// Each such way for a stream of `packedSize` bytes that unpacks to `unpackedSize`; where the
// packed size claims far more, the unpacked size claims `moreUnpacked` bytes more too.
inline std::vector<ShortSourceCase> shortSourceCases(size_t packedSize, uint64_t unpackedSize, uint64_t moreUnpacked)
{
    const uint64_t huge = std::numeric_limits<uint64_t>::max();
    return {ShortSourceCase{"the source ends at half the packed size", packedSize / 2, packedSize, unpackedSize},
        ShortSourceCase{"the source has nothing", 0, packedSize, unpackedSize},
        ShortSourceCase{"the packed size claims far more", packedSize, huge, unpackedSize + moreUnpacked},
        ShortSourceCase{"the unpacked size claims far more", packedSize, packedSize, huge}};
}

// A source that hands out as much as each call asks for, up to the end of `source`.
template <class Source> auto wholeSource(Source source, uint64_t& handedOut)
{
    return pieceSource(source, SIZE_MAX, handedOut);
}
