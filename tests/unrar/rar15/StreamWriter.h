// Writes RAR 1.5 packed streams whose unpacked bytes the tests know: literals, and the 3- or
// 4-byte matches (up to 8223 bytes back) that a run of literals allows. The writer follows the
// decoder's model as an encoder must, on its own implementation of the adaptive byte tables, and
// keeps it from file to file as a solid archive does; it refuses anything else.
//
// Every stream starts with flagged literals: with only literals, a flag bit of 1 (a literal is
// expected) is all the flags ever say. Once 16 literals in a row end on a whole flag byte, the
// decoder switches to a run of literals, where matches can be written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace rar15test {

using Bytes = std::vector<uint8_t>;

class StreamWriter {
public:
    StreamWriter();

    void literal(uint8_t byte);
    // Only inside a run of literals; `distance` 1 to 8223.
    void match(unsigned distance, unsigned length);
    bool inLiteralRun() const { return literalRun_; }
    // Bytes unpacked so far in the whole stream: how far back a match may reach.
    size_t streamSize() const { return history_.size(); }

    // The packed bytes of the file written since the last call, and the bytes it unpacks to;
    // the next file goes on from the same state.
    std::pair<Bytes, Bytes> finishFile();

private:
    // The byte values in the decoder's adaptive order, each with its count of uses.
    struct AdaptiveOrder {
        std::array<std::pair<uint8_t, unsigned>, 256> entries;
        unsigned countLimit;
        unsigned indexOf(uint8_t value) const;
        void take(unsigned index);
    };

    void putBits(unsigned value, unsigned count);
    void putSymbol(int code, unsigned symbol);
    int literalCode() const;

    AdaptiveOrder flags_;
    AdaptiveOrder literals_;
    unsigned literalAverage_ = 0x3500;
    unsigned literalWeight_ = 0x80;
    unsigned matchWeight_ = 0x80;
    unsigned literalsInARow_ = 0;
    unsigned flagBitsLeft_ = 0;
    bool literalRun_ = false;

    Bytes packed_;
    unsigned pendingBits_ = 0;
    unsigned pendingCount_ = 0;
    Bytes unpacked_;
    Bytes history_; // everything unpacked in the stream, for the matches
};

} // namespace rar15test
