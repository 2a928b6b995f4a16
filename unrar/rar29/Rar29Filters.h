// The standard filters of the RAR 2.9 method. The stream defines each filter as a program for the
// archiver's virtual machine together with a range of the output; the archiver itself only ever
// writes a handful of programs, which are recognised by their code's CRC-32 and length and run here
// natively on the range, as the open decoders do. Any other program is refused.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace unrar::rar29 {

enum class FilterKind { E8, E8E9, Itanium, Delta, Rgb, Audio };

// The standard filter whose program `code` is (the first byte of which is the XOR of the others),
// or throws: DamagedData for code that is no program, UnknownFilter for a program that is not one
// of the standard ones.
FilterKind identifyFilterProgram(std::span<const uint8_t> code);

// The filters' work memory: the block goes in at its start, the filtered block comes out at
// `address` (0 for the filters that work in place, the block's length for the others). A filter's
// registers are those the stream set; the standard filters read R0 (channels or stride), R1 (the
// RGB filter's byte offset) and R4 (the block's length).
class FilterMemory {
public:
    static constexpr uint32_t workSize = 0x3C000;

    FilterMemory();
    uint8_t* data() { return memory_.get(); }

    struct Output {
        uint32_t address;
        uint32_t length;
    };
    // Runs `kind` over the block of registers[4] bytes at the start of the memory; `filePosition`
    // is where the block starts in the file (the x86 and Itanium filters turn absolute addresses
    // back into relative ones by it). Throws DamagedData for registers the filter cannot take.
    Output run(FilterKind kind, const std::array<uint32_t, 7>& registers, uint64_t filePosition);

private:
    std::unique_ptr<uint8_t[]> memory_;
};

} // namespace unrar::rar29
