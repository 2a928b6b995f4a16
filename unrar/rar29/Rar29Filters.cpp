#include "unrar/rar29/Rar29Filters.h"

#include "unrar/crypto/CrcTable.h"
#include "unrar/rar29/Rar29Decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace unrar::rar29 {
namespace {

constexpr uint32_t memorySize = 0x40000;

uint32_t crc32Of(std::span<const uint8_t> bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : bytes)
        crc = crypto::crcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

struct StandardProgram {
    uint32_t length;
    uint32_t crc;
    FilterKind kind;
};

// The programs the archiver writes, by the length and CRC-32 of their code.
constexpr StandardProgram standardPrograms[] = {
    {53, 0xAD576887u, FilterKind::E8},
    {57, 0x3CD7E57Eu, FilterKind::E8E9},
    {120, 0x3769893Fu, FilterKind::Itanium},
    {29, 0x0E06077Du, FilterKind::Delta},
    {149, 0x1C2C5DC8u, FilterKind::Rgb},
    {216, 0xBC85E701u, FilterKind::Audio},
};

uint32_t load32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void store32(uint8_t* p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

// x86 CALL (and JMP) targets, stored absolute (as if the file were loaded at 0, within 16 MiB) so
// that calls to one place look alike, turned back into relative ones.
void x86Filter(uint8_t* data, uint32_t length, uint64_t filePosition, bool jumpsToo)
{
    constexpr uint32_t addressSpace = 0x1000000;
    if (length <= 4)
        throw DamagedData("an x86 filter's block is too short");
    for (uint32_t i = 0; i + 5 <= length; ++i) {
        if (data[i] != 0xE8 && !(jumpsToo && data[i] == 0xE9))
            continue;
        uint32_t position = static_cast<uint32_t>(filePosition) + i + 1;
        uint32_t stored = load32(data + i + 1);
        if ((stored & 0x80000000u) != 0) {
            // Negative: before the start of the file unless the position reaches back that far.
            if (position >= 0u - stored)
                store32(data + i + 1, stored + addressSpace);
        } else if (stored < addressSpace) {
            store32(data + i + 1, stored - position);
        }
        i += 4;
    }
}

// One bundle's instruction slot holds a 41-bit instruction from bit 5 + 41 * slot; bits are
// numbered from the low bit of the first byte.
uint32_t bundleBits(const uint8_t* bundle, unsigned first, unsigned count)
{
    uint32_t value = 0;
    for (unsigned bit = 0; bit < count; ++bit)
        value |= uint32_t((bundle[(first + bit) / 8] >> ((first + bit) % 8)) & 1) << bit;
    return value;
}

void setBundleBits(uint8_t* bundle, unsigned first, unsigned count, uint32_t value)
{
    for (unsigned bit = 0; bit < count; ++bit) {
        uint8_t mask = static_cast<uint8_t>(1u << ((first + bit) % 8));
        uint8_t& byte = bundle[(first + bit) / 8];
        byte = static_cast<uint8_t>(((value >> bit) & 1) != 0 ? byte | mask : byte & ~mask);
    }
}

// IA-64 branch targets, counted in 16-byte bundles, stored absolute and turned back into relative
// ones. The bundle's template says which of its three slots hold branch-unit instructions; of those,
// the IP-relative branches (opcode 5) carry a 20-bit target from bit 13 of the slot.
void itaniumFilter(uint8_t* data, uint32_t length, uint64_t filePosition)
{
    // By template / 2 from template 16: a bit for each slot that holds a branch-unit instruction.
    static constexpr uint8_t branchSlots[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
    uint32_t bundle = static_cast<uint32_t>(filePosition >> 4);
    for (uint32_t offset = 0; offset + 21 < length; offset += 16, ++bundle) {
        uint8_t* bytes = data + offset;
        int index = (bytes[0] & 0x1F) - 0x10;
        if (index < 0)
            continue;
        for (unsigned slot = 0; slot < 3; ++slot) {
            if ((branchSlots[index] & (1u << slot)) == 0)
                continue;
            unsigned start = slot * 41 + 5;
            if (bundleBits(bytes, start + 37, 4) != 5)
                continue;
            uint32_t target = bundleBits(bytes, start + 13, 20);
            setBundleBits(bytes, start + 13, 20, (target - bundle) & 0xFFFFF);
        }
    }
}

// Each channel's bytes (every channels-th one) stored as differences from the one before.
void deltaFilter(const uint8_t* source, uint8_t* target, uint32_t length, uint32_t channels)
{
    for (uint32_t channel = 0; channel < channels; ++channel) {
        uint8_t last = 0;
        for (uint32_t i = channel; i < length; i += channels) {
            last = static_cast<uint8_t>(last - *source++);
            target[i] = last;
        }
    }
}

// 24-bit pixels, each colour predicted from the pixels to the left, above and above left (the
// smoothest of the three gradients), then green added back to red and blue from `byteOffset` on.
void rgbFilter(const uint8_t* source, uint8_t* target, uint32_t length, uint32_t stride, uint32_t byteOffset)
{
    for (uint32_t colour = 0; colour < 3; ++colour) {
        uint8_t predicted = 0;
        for (uint32_t i = colour; i < length; i += 3) {
            if (i >= stride) {
                // The bytes a row (`stride`) back and three after that: the same colour above
                // and above left of the pixel being made, as the archiver lays the rows out.
                int above = target[i - stride + 3];
                int aboveLeft = target[i - stride];
                int horizontal = std::abs(above - aboveLeft);
                int vertical = std::abs(predicted - aboveLeft);
                int diagonal = std::abs(above - aboveLeft + predicted - aboveLeft);
                if (horizontal > vertical || horizontal > diagonal)
                    predicted = static_cast<uint8_t>(vertical <= diagonal ? above : aboveLeft);
            }
            predicted = static_cast<uint8_t>(predicted - *source++);
            target[i] = predicted;
        }
    }
    for (uint32_t i = byteOffset; i + 2 < length; i += 3) {
        target[i] = static_cast<uint8_t>(target[i] + target[i + 1]);
        target[i + 2] = static_cast<uint8_t>(target[i + 2] + target[i + 1]);
    }
}

// A byte read as a two's complement number, as the audio filter's differences are.
int signedByte(uint8_t byte)
{
    return byte < 128 ? byte : byte - 256;
}

// Each channel's samples predicted from the last three differences with weights that adapt every
// 32 samples towards whichever change would have made the smallest errors.
void audioFilter(const uint8_t* source, uint8_t* target, uint32_t length, uint32_t channels)
{
    for (uint32_t channel = 0; channel < channels; ++channel) {
        int weight[3] = {};
        int delta[3] = {};
        int lastDelta = 0;
        int lastByte = 0;
        int error[7] = {};
        unsigned count = 0;
        for (uint32_t i = channel; i < length; i += channels) {
            int stored = signedByte(*source++);
            delta[2] = delta[1];
            delta[1] = lastDelta - delta[0];
            delta[0] = lastDelta;
            int predicted
                = ((8 * lastByte + weight[0] * delta[0] + weight[1] * delta[1] + weight[2] * delta[2]) >> 3) & 0xFF;
            int byte = (predicted - stored) & 0xFF;
            int scaled = stored * 8;
            error[0] += std::abs(scaled);
            for (int k = 0; k < 3; ++k) {
                error[1 + 2 * k] += std::abs(scaled - delta[k]);
                error[2 + 2 * k] += std::abs(scaled + delta[k]);
            }
            lastDelta = signedByte(static_cast<uint8_t>(byte - lastByte));
            lastByte = byte;
            target[i] = static_cast<uint8_t>(byte);
            if ((count++ & 0x1F) != 0)
                continue;
            int best = 0;
            for (int k = 1; k < 7; ++k)
                if (error[k] < error[best])
                    best = k;
            std::fill(std::begin(error), std::end(error), 0);
            if (best == 0)
                continue;
            int& w = weight[(best - 1) / 2];
            if (best % 2 == 1) {
                if (w >= -16)
                    --w;
            } else if (w < 16) {
                ++w;
            }
        }
    }
}

} // namespace

FilterKind identifyFilterProgram(std::span<const uint8_t> code)
{
    if (code.empty())
        throw DamagedData("a filter program without code");
    uint8_t parity = 0;
    for (uint8_t byte : code.subspan(1))
        parity ^= byte;
    if (parity != code[0])
        throw DamagedData("a filter program whose check byte is wrong");
    uint32_t crc = crc32Of(code);
    for (const StandardProgram& program : standardPrograms)
        if (program.length == code.size() && program.crc == crc)
            return program.kind;
    throw UnknownFilter("a filter program that is not one of the archiver's standard filters");
}

FilterMemory::FilterMemory() : memory_(std::make_unique<uint8_t[]>(memorySize + 4))
{
}

FilterMemory::Output FilterMemory::run(FilterKind kind, const std::array<uint32_t, 7>& registers, uint64_t filePosition)
{
    uint32_t length = registers[4];
    uint8_t* memory = memory_.get();
    // The filters that write beside their input need room for both halves.
    bool besideInput = kind == FilterKind::Delta || kind == FilterKind::Rgb || kind == FilterKind::Audio;
    if (length > (besideInput ? workSize / 2 : workSize))
        throw DamagedData("a filter's block is larger than its work memory");
    switch (kind) {
    case FilterKind::E8:
    case FilterKind::E8E9: x86Filter(memory, length, filePosition, kind == FilterKind::E8E9); return {0, length};
    case FilterKind::Itanium: itaniumFilter(memory, length, filePosition); return {0, length};
    case FilterKind::Delta:
    case FilterKind::Audio: {
        // More channels than bytes leave the extra ones empty.
        uint32_t channels = std::min(registers[0], length);
        if (registers[0] == 0)
            throw DamagedData("a delta or audio filter without channels");
        if (kind == FilterKind::Delta)
            deltaFilter(memory, memory + length, length, channels);
        else
            audioFilter(memory, memory + length, length, channels);
        return {length, length};
    }
    case FilterKind::Rgb:
        if (length < 3 || registers[0] > length || registers[1] > 2)
            throw DamagedData("an RGB filter whose image does not fit its block");
        rgbFilter(memory, memory + length, length, registers[0], registers[1]);
        return {length, length};
    }
    throw DamagedData("an unknown filter");
}

} // namespace unrar::rar29
