// Helpers of the RAR 2.9 decoder's tests: a decode through a source that counts what it hands out
// and a writer that refuses bytes past the unpacked size, libunarr's output for the same archive
// (the reference the decoder is compared with), CRC-32.
#pragma once

#include "tests/support/BitwiseCrc32.h"
#include "tests/support/PieceSource.h"
#include "unrar/rar29/Rar29Decoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace rar29test {

using Bytes = std::vector<uint8_t>;

struct Decoded {
    Bytes output;                       // what was written, on success or up to the failure
    std::optional<std::string> failure; // the exception's message
    bool unknownFilter = false;         // the failure was UnknownFilter
    uint64_t bytesRead = 0;             // packed bytes the source handed out
};

// Decodes one file with `decoder`, reading from a source that holds all of `source` (which may go
// on past `packedSize`, to show a read too far) and hands out at most `piece` bytes a call. Writing
// past `unpackedSize` throws std::out_of_range out of the test.
inline Decoded decodeWith(unrar::rar29::Rar29Decoder& decoder, std::span<const uint8_t> source, uint64_t packedSize,
    uint64_t unpackedSize, size_t piece = 4096)
{
    Decoded result;
    auto read = pieceSource(source, piece, result.bytesRead);
    auto write = [&](std::span<const uint8_t> bytes) {
        refuseOutputPast(result.output.size(), bytes.size(), unpackedSize, "the decoder wrote past the unpacked size");
        result.output.insert(result.output.end(), bytes.begin(), bytes.end());
    };
    try {
        decoder.decodeFile(packedSize, read, unpackedSize, write);
    } catch (const unrar::rar29::UnknownFilter& unknown) {
        result.failure = unknown.what();
        result.unknownFilter = true;
    } catch (const unrar::rar29::DamagedData& damaged) {
        result.failure = damaged.what();
    }
    return result;
}

// zlib's: the corpus's files run to megabytes, too many for the bit-by-bit reference.
inline uint32_t crc32Of(std::span<const uint8_t> data)
{
    uLong crc = crc32(0, nullptr, 0);
    for (size_t done = 0; done < data.size();) {
        uInt part = static_cast<uInt>(std::min<size_t>(data.size() - done, 1u << 30));
        crc = crc32(crc, data.data() + done, part);
        done += part;
    }
    return static_cast<uint32_t>(crc);
}

// Every file libunarr unpacks from a one-volume RAR 4 archive held in memory, by name ('/' between
// folders), in the archive's order; a file it fails on has no data.
std::vector<std::pair<std::string, std::optional<Bytes>>> unpackWithUnarr(std::span<const uint8_t> archive);

} // namespace rar29test
