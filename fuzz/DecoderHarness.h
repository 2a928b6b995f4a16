// The body shared by the decoder-alone libFuzzer targets (RAR 1.5, 2.0, 2.9): arbitrary bytes as
// packed data for one decoder. The first three bytes choose the unpacked size (below 4 MiB), the
// fourth how the packed bytes arrive (in pieces of 1 to 8065 bytes) and whether the rest is split
// into two files of one solid stream. Beyond the sanitizers' reports, a finding is a read asked
// past the packed size, a write past the unpacked size, or a file that succeeds with fewer bytes
// than its size: each abort()s.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace rarfuzz {

// Decoder is one of the decoders' classes, Damaged the exception it throws for bad data.
template <class Decoder, class Damaged>
void decodeChecked(Decoder& decoder, std::span<const uint8_t> packed, uint64_t unpackedSize, size_t piece)
{
    size_t served = 0;
    uint64_t written = 0;
    auto read = [&](std::span<uint8_t> buffer) {
        if (buffer.size() > packed.size() - served)
            abort();
        size_t count = std::min(buffer.size(), piece);
        std::copy_n(packed.begin() + static_cast<std::ptrdiff_t>(served), count, buffer.begin());
        served += count;
        return count;
    };
    auto write = [&](std::span<const uint8_t> bytes) {
        written += bytes.size();
        if (written > unpackedSize)
            abort();
    };
    try {
        decoder.decodeFile(packed.size(), read, unpackedSize, write);
    } catch (const Damaged&) {
        return;
    }
    if (written != unpackedSize)
        abort();
}

template <class Decoder, class Damaged> int fuzzDecoder(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    uint64_t unpackedSize = data[0] | (data[1] << 8) | ((data[2] & 0x3F) << 16);
    size_t piece = 1 + (data[3] & 0x7F) * 63;
    bool twoFiles = (data[3] & 0x80) != 0;
    std::span<const uint8_t> packed(data + 4, size - 4);

    Decoder decoder;
    if (!twoFiles) {
        decodeChecked<Decoder, Damaged>(decoder, packed, unpackedSize, piece);
        return 0;
    }
    size_t half = packed.size() / 2;
    decodeChecked<Decoder, Damaged>(decoder, packed.first(half), unpackedSize / 2, piece);
    decodeChecked<Decoder, Damaged>(decoder, packed.subspan(half), unpackedSize - unpackedSize / 2, piece);
    return 0;
}

} // namespace rarfuzz
