// What the RAR 5 decoder's tests share: decoding a list of streams as the engine would (a solid
// file going on from the one before it) and the outcome of each.
#pragma once

#include "tests/support/PieceSource.h"
#include "tests/unrar/rar5/Rar5Streams.h"
#include "unrar/Crc32.h"
#include "unrar/rar5/Rar5Decoder.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace rar5test {

struct Outcome {
    std::string name;
    uint64_t size = 0;
    uint32_t crc = 0;
    std::string bytes;                // kept when asked for
    std::optional<std::string> error; // what the decoder threw
};

// Readies `decoder` for `stream`: a solid one goes on from the stream before it, any other starts
// afresh. Throws for a compression field the decoder does not take.
inline void startStream(unrar::rar5::Rar5Decoder& decoder, const Rar5Stream& stream)
{
    unrar::rar5::StreamFormat format = unrar::rar5::streamFormat(stream.compression);
    if (stream.solid)
        decoder.continueWith(format);
    else
        decoder.reset(format);
}

// Decodes the compressed streams in order, each solid one going on from the one before.
// `keepBytes` keeps the output of files up to that size.
inline std::vector<Outcome> decodeStreams(const std::vector<Rar5Stream>& streams, uint64_t keepBytes = 64 << 20)
{
    std::vector<Outcome> outcomes;
    unrar::rar5::Rar5Decoder decoder;
    for (const Rar5Stream& stream : streams) {
        if (stream.stored)
            continue;
        Outcome outcome;
        outcome.name = stream.name;
        try {
            startStream(decoder, stream);
            uint64_t offset = 0;
            auto read = wholeSource(std::span<const uint8_t>(stream.packed), offset);
            auto write = [&](std::span<const uint8_t> bytes) {
                outcome.crc = unrar::crc32Of(outcome.crc, bytes.data(), bytes.size());
                outcome.size += bytes.size();
                if (stream.unpackedSize <= keepBytes)
                    outcome.bytes.append(bytes.begin(), bytes.end());
            };
            decoder.decodeFile(stream.packed.size(), read, stream.unpackedSize, write);
        } catch (const std::exception& failure) {
            outcome.error = failure.what();
        }
        outcomes.push_back(std::move(outcome));
    }
    return outcomes;
}

} // namespace rar5test
