// A canonical prefix code as every RAR method from 2.0 on builds it from a table of code lengths:
// the codes are handed out in order of length, and among one length in order of symbol.
//
// Decoding peeks 15 bits once: codes of up to `quickBits` bits are found by one table lookup,
// longer ones by comparing the left-aligned bits with each length's upper limit. Incomplete codes
// are accepted, as the archivers' own decoders accept them (a table whose every length is 0 or that
// leaves patterns unused is legal); a bit pattern that begins no code decodes as `noSymbol`, which
// the decoder treats as damaged data. Over-subscribed lengths (more codes than the lengths leave
// room for) are refused by build().
#pragma once

#include "unrar/decoding/BitInput.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace unrar::decoding {

class HuffmanCode {
public:
    static constexpr unsigned maxLength = 15;
    static constexpr unsigned quickBits = 10;
    static constexpr uint16_t noSymbol = 0xFFFF;

    // Builds the code for `lengths` (one per symbol, 0 for a symbol without a code, at most
    // maxLength; longer lengths count as damage). Returns false for over-subscribed or invalid
    // lengths; the code then decodes nothing but noSymbol.
    bool build(std::span<const uint8_t> lengths);

    // `Bits` is a BitInput or a BitInput::Local.
    template <class Bits> uint16_t decode(Bits& input) const
    {
        input.ensure(maxLength);
        return decodeAvailable(input);
    }
    // decode() where input.ensure() has made maxLength bits or more available.
    template <class Bits> uint16_t decodeAvailable(Bits& input) const
    {
        uint32_t bits = input.peekAvailable(maxLength);
        QuickEntry entry = quick_[bits >> (maxLength - quickBits)];
        if (entry.length == 0)
            entry = decodeLong(bits);
        input.consume(entry.length);
        return entry.symbol;
    }

private:
    struct QuickEntry {
        uint16_t symbol = noSymbol;
        uint8_t length = 0;
    };

    // The code the 15 bits begin, past the quick table's reach; length 0 where they begin none.
    QuickEntry decodeLong(uint32_t bits) const;
    void clear();

    std::array<QuickEntry, 1u << quickBits> quick_{};
    // For each length: one past the last code of that length, left-aligned to maxLength bits, and
    // the index in symbols_ of the length's first code minus its first code.
    std::array<uint32_t, maxLength + 1> limit_{};
    std::array<int32_t, maxLength + 1> offset_{};
    std::vector<uint16_t> symbols_; // in code order
};

} // namespace unrar::decoding
