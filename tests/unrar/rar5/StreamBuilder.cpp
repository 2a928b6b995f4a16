/*
 * Builds RAR 5 compressed blocks bit by bit and wraps the result in a small archive. Each block
 * runs from startBlock, which sets up the prefix codes, through the symbol writers to endBlock,
 * which packs the collected bits behind a block header and appends them to stream_. Codes outlive
 * their block, so a later one can go on without sending tables.
 */
#include "tests/unrar/rar5/StreamBuilder.h"

#include "tests/support/RarWriter.h"
#include "tests/support/RawRarBlocks.h"

#include <array>
#include <stdexcept>

namespace rar5test {
namespace {

// Indexes into codes_ and codeLengths_, in the order startBlock cuts the tables.
constexpr size_t literalTable = 0, distanceTable = 1, lowTable = 2, repeatTable = 3;

// Position of the top set bit, counted from 0: 13 gives 3. Zero gives 0, as one does.
unsigned highestBit(uint64_t value)
{
    unsigned bit = 0;
    while ((value >> (bit + 1)) != 0)
        ++bit;
    return bit;
}

// Gives codes in order of length, then of symbol: lengths 1, 2, 2 become 0, 10, 11 in binary.
// Lengths may not exceed 16, the last slot of the counters.
std::vector<uint32_t> canonicalCodes(const std::vector<uint8_t>& lengths)
{
    std::array<uint32_t, 17> count{};
    for (uint8_t length : lengths)
        ++count[length];
    // Symbols of length 0 have no code; counting them would shift the first code of every length.
    count[0] = 0;
    std::array<uint32_t, 17> next{};
    for (unsigned length = 1, code = 0; length <= 16; ++length) {
        code = (code + count[length - 1]) << 1;
        next[length] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t symbol = 0; symbol < lengths.size(); ++symbol)
        if (lengths[symbol] > 0)
            codes[symbol] = next[lengths[symbol]]++;
    return codes;
}

} // namespace

// Uses only two neighbouring lengths, chosen so that the code space is exactly filled. For 20
// symbols k is 5, so 32 - 20 = 12 symbols get 4 bits and the other 8 get 5: 12/16 + 8/32 = 1.
// Needs at least two symbols.
std::vector<uint8_t> completeLengths(size_t symbols)
{
    unsigned k = highestBit(symbols - 1) + 1;
    size_t shorter = (size_t{1} << k) - symbols;
    std::vector<uint8_t> lengths(symbols, static_cast<uint8_t>(k));
    for (size_t i = 0; i < shorter; ++i)
        lengths[i] = static_cast<uint8_t>(k - 1);
    return lengths;
}

StreamBuilder::StreamBuilder(unsigned version) : version_(version)
{
}

size_t StreamBuilder::tableSize() const
{
    return 306 + (version_ == 0 ? 64 : 80) + 16 + 44;
}

// Appends the low `count` bits of `value`, highest first.
void StreamBuilder::put(uint64_t value, unsigned count)
{
    for (unsigned i = count; i-- > 0;)
        bits_.push_back(static_cast<uint8_t>((value >> i) & 1));
}

void StreamBuilder::putSymbol(size_t table, unsigned symbol)
{
    // The checked lookups also throw for a symbol outside its table or when no block has set up
    // codes yet.
    if (codeLengths_.at(table).at(symbol) == 0)
        throw std::logic_error("the symbol has no code");
    put(codes_[table][symbol], codeLengths_[table][symbol]);
}

// The table lengths, with runs of zeros (18, 19) and of the same length (16, 17) where there are.
void StreamBuilder::putTables(const std::vector<uint8_t>& lengths)
{
    std::vector<uint8_t> lengthLengths = completeLengths(20);
    for (uint8_t length : lengthLengths)
        put(length, 4); // none is 15, which would need escaping
    std::vector<uint32_t> lengthCodes = canonicalCodes(lengthLengths);
    auto putLengthSymbol = [&](unsigned symbol) { put(lengthCodes[symbol], lengthLengths[symbol]); };
    for (size_t i = 0; i < lengths.size();) {
        size_t run = 1;
        // 138 is the longest run the 7-bit count can hold: 11 + 127.
        while (i + run < lengths.size() && lengths[i + run] == lengths[i] && run < 138)
            ++run;
        if (lengths[i] == 0 && run >= 3) {
            if (run >= 11) {
                putLengthSymbol(19);
                put(run - 11, 7);
            } else {
                putLengthSymbol(18);
                put(run - 3, 3);
            }
            i += run;
            continue;
        }
        // The run symbols 16 and 17 repeat the length before them, so the length itself goes
        // first. Lengths must stay below 16, since higher symbols mean runs. With 67 equal lengths
        // left, this writes one and then symbol 17 with 66 - 11 = 55.
        putLengthSymbol(lengths[i]);
        size_t same = run - 1;
        if (i > 0 && same >= 3) {
            size_t taken = same >= 11 ? std::min<size_t>(same, 138) : std::min<size_t>(same, 10);
            if (taken >= 11) {
                putLengthSymbol(17);
                put(taken - 11, 7);
            } else {
                putLengthSymbol(16);
                put(taken - 3, 3);
            }
            i += 1 + taken;
            continue;
        }
        i += 1;
    }
}

void StreamBuilder::startBlock(bool withTables, const std::vector<uint8_t>& lengths)
{
    bits_.clear();
    sentTables_ = withTables;
    // Keeps the previous codes and ignores `lengths`. Without earlier codes the builder still
    // makes a set below, but sends nothing.
    if (!withTables && !codes_.empty())
        return;
    std::vector<uint8_t> all = lengths;
    size_t distances = version_ == 0 ? 64 : 80;
    if (all.empty()) {
        for (size_t size : {size_t{306}, distances, size_t{16}, size_t{44}}) {
            std::vector<uint8_t> part = completeLengths(size);
            all.insert(all.end(), part.begin(), part.end());
        }
    }
    // All four tables go out as one sequence, so a run may cross from one into the next.
    if (withTables)
        putTables(all);
    codeLengths_.clear();
    codes_.clear();
    size_t at = 0;
    // A caller's `lengths` must hold at least tableSize() entries, or these slices reach past its
    // end.
    for (size_t size : {size_t{306}, distances, size_t{16}, size_t{44}}) {
        std::vector<uint8_t> part(
            all.begin() + static_cast<std::ptrdiff_t>(at), all.begin() + static_cast<std::ptrdiff_t>(at + size));
        codes_.push_back(canonicalCodes(part));
        codeLengths_.push_back(part);
        at += size;
    }
}

void StreamBuilder::literal(uint8_t byte)
{
    putSymbol(literalTable, byte);
}

void StreamBuilder::literals(const std::string& bytes)
{
    for (char byte : bytes)
        literal(static_cast<uint8_t>(byte));
}

// Writes the length code (of `table`'s alphabet, starting at `first`) for `length`.
void StreamBuilder::putLength(size_t table, size_t length)
{
    size_t first = table == literalTable ? 262 : 0;
    uint64_t value = length - 2;
    if (value < 8) {
        putSymbol(table, static_cast<unsigned>(first + value));
        return;
    }
    // Larger values keep their top three bits in the symbol and send the rest raw. Length 15 gives
    // value 13 (1101), so extra is 1, the symbol is first + 10 and the raw bit is 1. Lengths below
    // 2 would wrap around.
    unsigned extra = highestBit(value) - 2;
    putSymbol(table, static_cast<unsigned>(first + (extra + 1) * 4 + ((value >> extra) & 3)));
    put(value & ((uint64_t{1} << extra) - 1), extra);
}

void StreamBuilder::match(size_t length, uint64_t distance)
{
    // What remains must still be at least 2, so a match farther than 0x40000 needs a length of 5
    // or more.
    length -= (distance > 0x100) + (distance > 0x2000) + (distance > 0x40000);
    putLength(literalTable, length);
    uint64_t value = distance - 1;
    if (value < 4) {
        putSymbol(distanceTable, static_cast<unsigned>(value));
        return;
    }
    // The symbol holds the top two bits. Distance 0x3000 gives value 0x2FFF, extra 12 and symbol
    // 26; the low bits 0xFFF go out as eight raw bits and low-table symbol 15.
    unsigned extra = highestBit(value) - 1;
    putSymbol(distanceTable, 2 * (extra + 1) + ((value >> extra) & 1));
    uint64_t low = value & ((uint64_t{1} << extra) - 1);
    if (extra < 4) {
        put(low, extra);
        return;
    }
    put(low >> 4, extra - 4);
    putSymbol(lowTable, static_cast<unsigned>(low & 15));
}

void StreamBuilder::repeat(unsigned index, size_t length)
{
    // An index above 3 would run into the match length symbols, which start at 262. The length
    // goes out as given, with no far-distance bonus taken off.
    putSymbol(literalTable, 258 + index);
    putLength(repeatTable, length);
}

void StreamBuilder::repeatLast()
{
    putSymbol(literalTable, 257);
}

void StreamBuilder::filter(unsigned type, uint32_t start, uint32_t length, unsigned channels)
{
    putSymbol(literalTable, 256);
    for (uint32_t value : {start, length}) {
        // Each number goes out as its byte count less one, then its bytes, lowest first: 0x1234
        // becomes 1, 0x34, 0x12.
        unsigned bytes = value < 0x100 ? 1 : value < 0x10000 ? 2 : value < 0x1000000 ? 3 : 4;
        put(bytes - 1, 2);
        for (unsigned i = 0; i < bytes; ++i)
            put((value >> (8 * i)) & 0xFF, 8);
    }
    put(type, 3);
    if (type == 0)
        put(channels - 1, 5);
}

void StreamBuilder::endBlock(bool last)
{
    std::string data((bits_.size() + 7) / 8, '\0');
    for (size_t i = 0; i < bits_.size(); ++i)
        if (bits_[i] != 0)
            data[i / 8] = static_cast<char>(data[i / 8] | (0x80 >> (i % 8)));
    // Bits used in the last byte, 1 to 8, so that a reader can ignore the padding: 13 bits fill
    // two bytes and use 5 of the second.
    unsigned lastBits = bits_.empty() ? 8 : static_cast<unsigned>((bits_.size() - 1) % 8 + 1);
    bool tables = sentTables_;
    size_t sizeBytes = data.size() < 0x100 ? 1 : data.size() < 0x10000 ? 2 : 3;
    auto flags
        = static_cast<uint8_t>((tables ? 0x80 : 0) | (last ? 0x40 : 0) | ((sizeBytes - 1) << 3) | (lastBits - 1));
    // The check byte covers the flags and the size bytes, not the data. For 13 bits with tables in
    // a last block, flags are 0xC4, the size is 2 and the check is 0x5A ^ 0xC4 ^ 2 = 0x9C.
    uint8_t check = 0x5A ^ flags;
    std::string size;
    for (size_t i = 0; i < sizeBytes; ++i) {
        auto byte = static_cast<uint8_t>((data.size() >> (8 * i)) & 0xFF);
        check ^= byte;
        size += static_cast<char>(byte);
    }
    stream_ += std::string(1, static_cast<char>(flags)) + static_cast<char>(check) + size + data;
    bits_.clear();
}

std::string archiveOf(const std::string& stream, const std::string& plain, uint64_t compressionField)
{
    using rawrar::vint;
    constexpr uint64_t hasCrc = 0x04, unixHost = 1;
    // Size and CRC come from `plain`, so a reader can tell whether `stream` decodes to it. The 8
    // is the length of the name and must change with it.
    std::string body = vint(hasCrc) + vint(plain.size()) + vint(0100644)
        + rawrar::littleEndian(rarwriter::crc32(0, plain.data(), plain.size()), 4) + vint(compressionField)
        + vint(unixHost) + vint(8) + "data.bin";
    return std::string(rawrar::rar5Signature, 8) + rawrar::rar5Block(1, 0, vint(0))
        + rawrar::rar5Block(2, rawrar::HasData, body, stream.size()) + stream + rawrar::rar5End(false);
}

} // namespace rar5test
