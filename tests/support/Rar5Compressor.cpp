/*
 * Builds RAR 5 archives for tests in memory, either from whole files or from a plan of data and
 * copy steps. Data takes two passes: a Matcher turns the bytes, already put through the inverses
 * of their filters, into tokens, then a BlockEncoder counts symbols, fits Huffman tables and
 * writes the tokens as blocks, which get their headers last. Both passes drive the same TokenCoder
 * and each keeps a History of recent distances, so the two must be reset at the same files and see
 * the same tokens in the same order. Options are checked before either pass, and what the format
 * cannot state is refused with an exception. For a plan, PlanReader works out the unpacked bytes a
 * range at a time, so the checksum needs no full copy of the output.
 */
#include "tests/support/Rar5Compressor.h"

#include "tests/support/RarWriter.h"
#include "tests/support/RawRarBlocks.h"

#include <algorithm>
#include <array>
#include <functional>
#include <queue>
#include <stdexcept>
#include <utility>

namespace rar5pack {
namespace {

using rawrar::vint;

// The tables: literals and commands, distance slots (64, or 80 in version 1), low distance bits,
// repeat lengths.
constexpr size_t literalCodes = 306, lowDistanceCodes = 16, repeatCodes = 44;
// Symbols 0 to 15 of this small code stand for code lengths and 16 to 19 for runs, as runCoded
// uses them.
constexpr size_t bitLengthCodes = 20;
constexpr unsigned maxCodeLength = 15;
// The main table holds 256 literals, then these: 258 to 261 name one of the four remembered
// distances, and the 44 length slots from 262 fill it up to 305, which is why literalCodes is 306.
constexpr unsigned filterSymbol = 256, repeatLastSymbol = 257, firstRepeatSymbol = 258, firstLengthSymbol = 262;
constexpr size_t longestMatch = 4097; // the longest any length code states
constexpr size_t hashBits = 16;
constexpr uint64_t smallestDictionary = 128 * 1024;
// The values index the arrays of four tables and are also the order in which the code lengths
// stand in a block, so they cannot be reordered on their own.
enum Table : size_t { Main, Distance, LowDistance, RepeatLength };

// Does not return: it throws, so the code after a failed check needs no other way out. A return
// that follows a call is there only to satisfy the signature.
void refuse(const std::string& why)
{
    throw std::runtime_error("rar5pack: " + why);
}

// Version 1's one change to the stream: distances past 4 GiB, in 16 more slots.
size_t distanceSlots(unsigned version)
{
    // Slot 63 carries 30 extra bits and so ends at a distance of 4 GiB; slot 79 carries 38 and
    // ends at 1 TiB.
    return version == 0 ? 64 : 80;
}

// The decoder lengthens far matches by itself.
size_t lengthBonus(uint64_t distance)
{
    // The encoder must take these bytes off before coding a new distance. A 5-byte match from
    // 10000 back lies past 0x100 and 0x2000, so its bonus is 2 and the stream states a length of
    // 3. Repeated distances get no bonus.
    return (distance > 0x100 ? 1 : 0) + (distance > 0x2000 ? 1 : 0) + (distance > 0x40000 ? 1 : 0);
}

// The index of the top set bit: 23 (10111 in binary) gives 4. Zero gives 0, like one, and values
// must stay below 2^63, since a 64-bit value cannot be shifted by 64.
unsigned highestBit(uint64_t value)
{
    unsigned bit = 0;
    while ((value >> (bit + 1)) != 0)
        ++bit;
    return bit;
}

// Bits written from the most significant on, as the decoder reads them.
class BitWriter {
public:
    void put(uint64_t value, unsigned count)
    {
        // Only the low `count` bits are written, and a count of 0 writes nothing. On an empty
        // writer, put(5, 4) makes the byte 0x50: the bits 0101 at the top, the rest zero until
        // later bits fill it.
        for (unsigned i = count; i-- > 0;) {
            if (bits_ % 8 == 0)
                bytes_ += '\0';
            if (((value >> i) & 1) != 0)
                bytes_.back() = static_cast<char>(bytes_.back() | (0x80 >> (bits_ % 8)));
            ++bits_;
        }
    }
    const std::string& data() const { return bytes_; }
    // A full last byte reports 8, not 0, because the block header stores this number less one in
    // three bits. An empty writer reports 8 too.
    unsigned bitsInLastByte() const { return bits_ % 8 == 0 ? 8 : static_cast<unsigned>(bits_ % 8); }

private:
    std::string bytes_;
    uint64_t bits_ = 0;
};

struct Code {
    uint32_t bits = 0;
    unsigned length = 0;
};

// The canonical codes of the lengths: shorter codes first, and in symbol order within a length.
std::vector<Code> canonicalCodes(const std::vector<unsigned>& lengths)
{
    // Lengths index these arrays directly, so none may exceed maxCodeLength.
    std::array<uint32_t, maxCodeLength + 1> count{};
    for (unsigned length : lengths)
        ++count[length];
    // Unused symbols have length 0 and must not be counted, or they would shift the first code of
    // length 1 and all the codes after it.
    count[0] = 0;
    std::array<uint32_t, maxCodeLength + 1> next{};
    for (unsigned length = 1, code = 0; length <= maxCodeLength; ++length) {
        // The first code of a length follows the last one of the length before, with a bit added.
        // Lengths {1, 2, 2} give next[1] = 0 and next[2] = (0 + 1) << 1 = 2, hence the codes 0, 10
        // and 11.
        code = (code + count[length - 1]) << 1;
        next[length] = code;
    }
    std::vector<Code> codes(lengths.size());
    for (size_t symbol = 0; symbol < lengths.size(); ++symbol)
        if (lengths[symbol] > 0)
            codes[symbol] = {next[lengths[symbol]]++, lengths[symbol]};
    return codes;
}

// Huffman code lengths of the frequencies (symbols of frequency 0 get none).
std::vector<unsigned> huffmanLengths(const std::vector<uint64_t>& frequencies)
{
    using Node = std::pair<uint64_t, size_t>;
    std::priority_queue<Node, std::vector<Node>, std::greater<>> queue;
    // Leaves take the indices of their symbols and joined nodes are appended after them, so the
    // node added last is the root.
    std::vector<size_t> parent(frequencies.size(), 0);
    for (size_t symbol = 0; symbol < frequencies.size(); ++symbol)
        if (frequencies[symbol] > 0)
            queue.emplace(frequencies[symbol], symbol);
    // Joins the two lightest nodes until one is left. Ties go to the lower index through the
    // pair's second member, which makes the lengths the same on every run.
    while (queue.size() > 1) {
        auto [firstWeight, first] = queue.top();
        queue.pop();
        auto [secondWeight, second] = queue.top();
        queue.pop();
        parent.push_back(0);
        parent[first] = parent[second] = parent.size() - 1;
        queue.emplace(firstWeight + secondWeight, parent.size() - 1);
    }
    std::vector<unsigned> lengths(frequencies.size(), 0);
    for (size_t symbol = 0; symbol < frequencies.size(); ++symbol)
        if (frequencies[symbol] > 0)
            for (size_t node = symbol; node != parent.size() - 1; node = parent[node])
                ++lengths[symbol];
    return lengths;
}

// Complete prefix code lengths of at most 15 bits, fitted to the frequencies. A table needs two
// codes to be complete, so a table with fewer symbols in use gets codes for one or two unused ones.
std::vector<unsigned> fittedLengths(std::vector<uint64_t> frequencies)
{
    size_t used
        = static_cast<size_t>(std::count_if(frequencies.begin(), frequencies.end(), [](uint64_t f) { return f > 0; }));
    // Fills up from the lowest unused symbols. A table with no symbol in use gives symbols 0 and 1
    // a code of one bit each; one that uses only symbol 0 adds symbol 1.
    for (size_t symbol = 0; used < 2 && symbol < frequencies.size(); ++symbol)
        if (frequencies[symbol] == 0) {
            frequencies[symbol] = 1;
            ++used;
        }
    // Ends because rounding up keeps 1 at 1 and brings larger values down towards it: at worst the
    // weights all become equal, and 306 equal weights make a tree only 9 deep.
    for (;;) {
        std::vector<unsigned> lengths = huffmanLengths(frequencies);
        if (*std::max_element(lengths.begin(), lengths.end()) <= maxCodeLength)
            return lengths;
        // Flatter frequencies make a shallower tree; halving keeps every used symbol in use.
        for (uint64_t& frequency : frequencies)
            frequency = (frequency + 1) / 2;
    }
}

// What the decoder remembers between matches: the last four distances and the last length.
struct History {
    // Zero marks a place not yet used. It cannot be taken for a real distance, as those start at
    // 1.
    std::array<uint64_t, 4> distances{};
    size_t lastLength = 0;
};

// One step of the stream before it has symbols. `kind` says which of the other members count, and
// a FilterStart covers no bytes, so it moves neither the position nor a block's size.
struct Token {
    enum Kind : uint8_t { Literal, Match, FilterStart } kind = Literal;
    uint8_t byte = 0;
    size_t length = 0;     // Match: bytes covered
    uint64_t distance = 0; // Match
    Filter filter;         // FilterStart: `filter.start` counted from where the token stands
};

size_t covered(const Token& token)
{
    return token.kind == Token::Literal ? 1 : token.kind == Token::Match ? token.length : 0;
}

// Where symbols go: counted for the tables, written with them, or only followed for the history.
struct SymbolCounter {
    // One count per symbol, indexed by Table. The distance table's size depends on the version and
    // must agree with the row that tablesOf later cuts up.
    std::array<std::vector<uint64_t>, 4> frequencies;
    explicit SymbolCounter(unsigned version)
        : frequencies{std::vector<uint64_t>(literalCodes), std::vector<uint64_t>(distanceSlots(version)),
            std::vector<uint64_t>(lowDistanceCodes), std::vector<uint64_t>(repeatCodes)}
    {
    }
    void symbol(Table table, size_t symbol) { ++frequencies[table][symbol]; }
    void bits(uint64_t, unsigned) { }
};

// Holds references only: the bit writer and the codes must outlive it. The tally may be null, and
// then nothing is counted.
struct SymbolWriter {
    BitWriter& out;
    const std::array<std::vector<Code>, 4>& codes;
    Tally* tally;
    void symbol(Table table, size_t symbol)
    {
        const Code& code = codes[table][symbol];
        // Reached when tables not made for these tokens, such as the fixed ones, lack a symbol.
        // Writing its zero bits would silently lose it and put the decoder out of step.
        if (code.length == 0)
            refuse("a symbol the tables have no code for");
        out.put(code.bits, code.length);
        if (tally != nullptr && table == Main)
            ++tally->mainSymbols[symbol];
        if (tally != nullptr && table == Distance)
            ++tally->distanceSlots[symbol];
    }
    void bits(uint64_t value, unsigned count) { out.put(value, count); }
};

// Lets codeMatch update a History, and refuse what cannot be coded, without any output. The
// Matcher uses it to know which distances the decoder will remember at each point.
struct SymbolIgnorer {
    void symbol(Table, size_t) { }
    void bits(uint64_t, unsigned) { }
};

// Codes tokens the way the decoder reads them back, keeping the history as the decoder keeps it.
class TokenCoder {
public:
    TokenCoder(const Options& options) : repeats_(options.repeats), version_(options.version) { }

    // `Out` is one of the three symbol sinks. Which symbols are chosen depends only on the token,
    // the history and the options, so counting and writing agree as long as both start from equal
    // histories.
    template <class Out> void code(const Token& token, History& history, Out& out) const
    {
        if (token.kind == Token::Literal) {
            out.symbol(Main, token.byte);
        } else if (token.kind == Token::FilterStart) {
            codeFilter(token.filter, out);
        } else {
            codeMatch(token.length, token.distance, history, out);
        }
    }

private:
    template <class Out> void codeMatch(size_t length, uint64_t distance, History& history, Out& out) const
    {
        // The cheapest form, one symbol with no length or distance. The history is left as it is,
        // since its first distance and last length are already these.
        if (repeats_ && distance == history.distances[0] && length == history.lastLength) {
            out.symbol(Main, repeatLastSymbol);
            return;
        }
        for (size_t i = 0; repeats_ && i < history.distances.size(); ++i)
            if (history.distances[i] == distance) {
                out.symbol(Main, firstRepeatSymbol + i);
                codeLength(length, out, RepeatLength, 0);
                // Moves the distance used to the front and the nearer ones back by one: with index
                // 2, {a, b, c, d} becomes {c, a, b, d}. The decoder does the same, so a different
                // order here would make later repeats name wrong distances.
                std::rotate(history.distances.begin(), history.distances.begin() + static_cast<long>(i),
                    history.distances.begin() + static_cast<long>(i) + 1);
                history.lastLength = length;
                return;
            }
        // A length code states at least 2 and the decoder adds the bonus, so a match from more
        // than 0x40000 back needs 5 bytes. Without this check the subtraction below could go under
        // 2.
        if (length < 2 + lengthBonus(distance))
            refuse("a match too short for its distance");
        codeLength(length - lengthBonus(distance), out, Main, firstLengthSymbol);
        codeDistance(distance - 1, out);
        // Makes room at the front and drops the oldest distance. copy_backward is needed because
        // the ranges overlap and the values move towards the end.
        std::copy_backward(history.distances.begin(), history.distances.end() - 1, history.distances.end());
        history.distances[0] = distance;
        history.lastLength = length;
    }

    template <class Out> static void codeLength(size_t length, Out& out, Table table, size_t firstSymbol)
    {
        // Lengths 2 to 9 have slots of their own. Beyond them the slot gives the top three bits
        // and the rest follow as they are: length 25 is value 23 (10111), so extra is 2, the slot
        // is 12 + 1 = 13 and the extra bits are 3.
        auto value = static_cast<uint32_t>(length - 2);
        if (value < 8) {
            out.symbol(table, firstSymbol + value);
            return;
        }
        unsigned extra = highestBit(value) - 2;
        size_t slot = (extra + 1) * 4 + ((value >> extra) & 3);
        // The last slot, 43, has 9 extra bits and ends at value 4095, which is a length of 4097.
        if (slot >= repeatCodes)
            refuse("a match longer than a length code states");
        out.symbol(table, firstSymbol + slot);
        out.bits(value & ((1u << extra) - 1), extra);
    }

    template <class Out> void codeDistance(uint64_t value, Out& out) const
    {
        if (value < 4) {
            out.symbol(Distance, value);
            return;
        }
        // The slot gives the top two bits of the distance less one. A distance of 101 is value 100
        // (1100100): extra is 5, the slot is 12 + 1 = 13, and the low five bits are 4.
        unsigned extra = highestBit(value) - 1;
        size_t slot = 2 * (extra + 1) + ((value >> extra) & 1);
        if (slot >= distanceSlots(version_))
            refuse("a distance beyond what the version codes");
        out.symbol(Distance, slot);
        uint64_t low = value & ((uint64_t{1} << extra) - 1);
        if (extra < 4) {
            out.bits(low, extra);
            return;
        }
        // From four extra bits on, the lowest four go through a Huffman table of their own and
        // only those above them are written plainly. For value 100 that is one plain bit, 0, and
        // then low symbol 4.
        out.bits(low >> 4, extra - 4);
        out.symbol(LowDistance, low & 15);
    }

    template <class Out> static void codeFilter(const Filter& filter, Out& out)
    {
        out.symbol(Main, filterSymbol);
        codeFilterNumber(filter.start, out);
        codeFilterNumber(filter.length, out);
        out.bits(static_cast<unsigned>(filter.type), 3);
        // Only the Delta filter has a channel count in the stream. Five bits of the count less one
        // hold 1 to 32, the range checkFilters lets through.
        if (filter.type == FilterType::Delta)
            out.bits(filter.channels - 1, 5);
    }

    template <class Out> static void codeFilterNumber(uint64_t value, Out& out)
    {
        // Two bits give the number of bytes less one, then the bytes follow from the lowest: 300
        // is written as 1, 0x2C, 0x01. Four bytes are the most there is room for.
        unsigned bytes = value < 0x100 ? 1 : value < 0x10000 ? 2 : value < 0x1000000 ? 3 : 4;
        out.bits(bytes - 1, 2);
        for (unsigned i = 0; i < bytes; ++i)
            out.bits((value >> (8 * i)) & 0xFF, 8);
    }

    bool repeats_;
    unsigned version_;
};

// The first version's table, the same in every block: incomplete, and without the repeat symbols.
std::vector<unsigned> fixedLengths()
{
    // Entries left at 0 are symbols 257 to 261 and the whole repeat length table. In the main
    // table 257 codes of 9 bits and 44 of 7 fill about 85% of the code space, while the distance
    // and low distance tables are full.
    std::vector<unsigned> lengths(literalCodes + 64 + lowDistanceCodes + repeatCodes, 0);
    std::fill_n(lengths.begin(), 257, 9u);                                              // literals and the filter
    std::fill(lengths.begin() + firstLengthSymbol, lengths.begin() + literalCodes, 7u); // lengths
    std::fill_n(lengths.begin() + literalCodes, 64, 6u);
    std::fill_n(lengths.begin() + literalCodes + 64, lowDistanceCodes, 4u);
    return lengths;
}

// The bit-length table's symbols for a row of code lengths: lengths as they are, 16/17 repeating
// the one before 3-10/11-138 times, 18/19 giving 3-10/11-138 zeros. Each is {symbol, extra bits}.
std::vector<std::pair<unsigned, unsigned>> runCoded(const std::vector<unsigned>& lengths)
{
    std::vector<std::pair<unsigned, unsigned>> symbols;
    for (size_t i = 0; i < lengths.size();) {
        size_t run = 1;
        // A run may cross from one table into the next, as the four stand in one row. It stops at
        // 138, the most that one symbol with 7 extra bits can state.
        while (i + run < lengths.size() && lengths[i + run] == lengths[i] && run < 138)
            ++run;
        if (lengths[i] == 0 && run >= 3) {
            symbols.emplace_back(run >= 11 ? 19 : 18, static_cast<unsigned>(run >= 11 ? run - 11 : run - 3));
            i += run;
            continue;
        }
        // A repeat symbol needs a length before it, so the first one is written as it is. Five
        // entries of 9 become {9, 0} and {16, 1}, the second meaning four more. Fewer than three
        // left over are taken by the next rounds of the outer loop, one at a time.
        symbols.emplace_back(lengths[i], 0);
        ++i;
        for (size_t repeated = run - 1; repeated >= 3;) {
            size_t take = std::min<size_t>(repeated, 138);
            symbols.emplace_back(take >= 11 ? 17 : 16, static_cast<unsigned>(take >= 11 ? take - 11 : take - 3));
            i += take;
            repeated -= take;
        }
    }
    return symbols;
}

// One block's tables as they are written, and the codes they give.
struct BlockTables {
    std::vector<unsigned> lengths; // the four tables in one row
    std::array<std::vector<Code>, 4> codes;
    bool fixed = false;
};

// Cuts the row into the four tables in the order of Table and numbers each table's codes
// separately. The row must hold exactly the sum of the sizes, and the cuts are copied before the
// row is moved into the result.
BlockTables tablesOf(std::vector<unsigned> lengths, size_t distanceCount, bool fixed)
{
    BlockTables tables;
    size_t at = 0;
    std::array<size_t, 4> sizes = {literalCodes, distanceCount, lowDistanceCodes, repeatCodes};
    for (size_t table = 0; table < 4; ++table) {
        tables.codes[table] = canonicalCodes(
            {lengths.begin() + static_cast<long>(at), lengths.begin() + static_cast<long>(at + sizes[table])});
        at += sizes[table];
    }
    tables.lengths = std::move(lengths);
    tables.fixed = fixed;
    return tables;
}

// Weights that keep the order of the frequencies but double from one symbol to the next more
// frequent one, for as deep a tree as the length limit lets through.
std::vector<uint64_t> skewed(const std::vector<uint64_t>& frequencies)
{
    std::vector<size_t> order(frequencies.size());
    for (size_t symbol = 0; symbol < order.size(); ++symbol)
        order[symbol] = symbol;
    // A stable sort leaves symbols of equal frequency in symbol order, so the same input gives the
    // same tables.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return frequencies[a] > frequencies[b]; });
    std::vector<uint64_t> weights(frequencies.size(), 0);
    // Frequencies {5, 0, 9} become the weights {2^39, 0, 2^40}. Ranks from 40 on share the weight
    // 1, which keeps them in use without a shift below zero; unused symbols stay at 0.
    for (size_t rank = 0; rank < order.size() && frequencies[order[rank]] > 0; ++rank)
        weights[order[rank]] = uint64_t{1} << (rank < 40 ? 40 - rank : 0);
    return weights;
}

BlockTables fittedTables(const SymbolCounter& counted, unsigned version, bool deep)
{
    std::vector<unsigned> row;
    for (const std::vector<uint64_t>& frequencies : counted.frequencies) {
        std::vector<unsigned> lengths = fittedLengths(deep ? skewed(frequencies) : frequencies);
        row.insert(row.end(), lengths.begin(), lengths.end());
    }
    return tablesOf(std::move(row), distanceSlots(version), false);
}

// The 20 bit lengths as nibbles: 15 is written as 15 0, a run of 3-17 zeros as 15 and the run less 2.
void putBitLengths(BitWriter& out, const std::vector<unsigned>& lengths)
{
    for (size_t i = 0; i < lengths.size();) {
        size_t zeros = 0;
        while (i + zeros < lengths.size() && lengths[i + zeros] == 0 && zeros < 17)
            ++zeros;
        // Five zeros are written as 15 and 3. The second nibble is at least 1 for a run, which
        // tells it from the 0 that follows a real length of 15. One or two zeros are cheaper as
        // plain nibbles.
        if (zeros >= 3) {
            out.put(15, 4);
            out.put(zeros - 2, 4);
            i += zeros;
        } else {
            out.put(lengths[i], 4);
            if (lengths[i] == 15)
                out.put(0, 4);
            ++i;
        }
    }
}

void putTables(BitWriter& out, const BlockTables& tables)
{
    if (tables.fixed) {
        // Every bit length code takes 5 bits and gives each entry its length as it is.
        for (size_t i = 0; i < bitLengthCodes; ++i)
            out.put(5, 4);
        // Twenty codes of equal length are numbered from 0 in symbol order, so the code of symbol
        // n is n itself and the length can be written directly in 5 bits.
        for (unsigned length : tables.lengths)
            out.put(length, 5);
        return;
    }
    const auto symbols = runCoded(tables.lengths);
    std::vector<uint64_t> frequencies(bitLengthCodes, 0);
    for (const auto& [symbol, extra] : symbols)
        ++frequencies[symbol];
    // The run symbols have a Huffman code of their own, and its lengths go out first because the
    // decoder needs them to read the row that follows.
    const std::vector<unsigned> bitLengths = fittedLengths(frequencies);
    const std::vector<Code> codes = canonicalCodes(bitLengths);
    putBitLengths(out, bitLengths);
    for (const auto& [symbol, extra] : symbols) {
        out.put(codes[symbol].bits, codes[symbol].length);
        // The even symbols, 16 and 18, are the short runs with 3 extra bits; 17 and 19 are the
        // long ones with 7.
        if (symbol >= 16)
            out.put(extra, symbol % 2 == 0 ? 3 : 7);
    }
}

// The block: its header (tables present or kept, last or not, size bytes, bits of the last byte)
// and its bits.
std::string blockOf(const BitWriter& out, bool tablesPresent, bool last)
{
    const std::string& data = out.data();
    // The size field has three bytes at most, so this is the first size it cannot state.
    if (data.size() >= 0x1000000)
        refuse("a block of 16 MiB or more: make `blockInput` smaller");
    size_t sizeBytes = data.size() < 0x100 ? 1 : data.size() < 0x10000 ? 2 : 3;
    auto flags = static_cast<uint8_t>(
        (tablesPresent ? 0x80 : 0) | (last ? 0x40 : 0) | ((sizeBytes - 1) << 3) | (out.bitsInLastByte() - 1));
    // The check byte is 0x5A XORed with the flags and the size bytes, not with the data. A last
    // block of 300 full bytes with tables has flags 0xCF and size bytes 0x2C and 0x01, which makes
    // the check 0xB8.
    uint8_t check = 0x5A ^ flags;
    std::string size;
    for (size_t i = 0; i < sizeBytes; ++i) {
        auto byte = static_cast<uint8_t>((data.size() >> (8 * i)) & 0xFF);
        check ^= byte;
        size += static_cast<char>(byte);
    }
    return std::string(1, static_cast<char>(flags)) + static_cast<char>(check) + size + data;
}

// The tokens of one file (or one stream) coded as blocks, each covering about `blockInput` bytes.
class BlockEncoder {
public:
    explicit BlockEncoder(const Options& options) : options_(options), coder_(options) { }

    // Each block with tables of its own, or every block with `kept`, the first one carrying them
    // where `carriesKept` (the others, and the blocks of later files, keep them).
    std::string encode(const std::vector<Token>& tokens, History& history, const BlockTables* kept = nullptr,
        bool carriesKept = true) const
    {
        std::vector<std::pair<size_t, size_t>> blocks = split(tokens);
        std::string packed;
        for (size_t i = 0; i < blocks.size(); ++i) {
            auto [from, to] = blocks[i];
            const bool withTables = kept == nullptr || (carriesKept && i == 0);
            // tablesFor must run before this block is written: it counts with a copy of the
            // history as it stands here, so it meets the same choices of repeats that the writing
            // loop makes below.
            const BlockTables tables = kept != nullptr ? *kept : tablesFor(tokens, from, to, history);
            BitWriter out;
            if (withTables)
                putTables(out, tables);
            SymbolWriter writer{out, tables.codes, options_.tally};
            // Advances the caller's history, which passes from block to block and, in a solid run,
            // from file to file.
            for (size_t t = from; t < to; ++t)
                coder_.code(tokens[t], history, writer);
            if (options_.tally != nullptr) {
                options_.tally->longestCode = std::max(
                    options_.tally->longestCode, *std::max_element(tables.lengths.begin(), tables.lengths.end()));
                ++options_.tally->blocks;
                options_.tally->blocksKeepingTables += withTables ? 0 : 1;
            }
            // The last-block mark ends this file's data, not the solid run, so each call sets it
            // once.
            packed += blockOf(out, withTables, i + 1 == blocks.size());
        }
        return packed;
    }

    // The history is taken by value on purpose: counting goes through the same updates as writing
    // and must not move the caller's on.
    BlockTables tablesFor(const std::vector<Token>& tokens, size_t from, size_t to, History history) const
    {
        if (options_.tables == Tables::Fixed)
            return tablesOf(fixedLengths(), 64, true);
        SymbolCounter counter(options_.version);
        for (size_t t = from; t < to; ++t)
            coder_.code(tokens[t], history, counter);
        return fittedTables(counter, options_.version, options_.tables == Tables::Deep);
    }

private:
    std::vector<std::pair<size_t, size_t>> split(const std::vector<Token>& tokens) const
    {
        std::vector<std::pair<size_t, size_t>> blocks;
        size_t from = 0;
        uint64_t bytes = 0;
        for (size_t t = 0; t < tokens.size(); ++t) {
            // A block closes before the first covering token after the target is reached. It can
            // therefore exceed the target by part of one match, and a filter token met at the
            // boundary stays in the earlier block.
            if (bytes >= options_.blockInput && covered(tokens[t]) > 0) {
                blocks.emplace_back(from, t);
                from = t;
                bytes = 0;
            }
            bytes += covered(tokens[t]);
        }
        // Always adds the remaining tokens, so even an empty list gives one block and there is a
        // last block to mark.
        blocks.emplace_back(from, tokens.size());
        return blocks;
    }

    // A reference: the options given to the constructor must live as long as the encoder.
    const Options& options_;
    TokenCoder coder_;
};

// The filters' inverses, so that the decoder's filters give the bytes back. Positions count from
// the start of the file, as the decoders count them.
void unfilter(std::string& bytes, const Filter& filter)
{
    auto* data = reinterpret_cast<uint8_t*>(bytes.data() + filter.start);
    const size_t length = filter.length;
    if (filter.type == FilterType::Delta) {
        // The decoder reads each channel's differences in turn, all of channel 0 first.
        std::string original(reinterpret_cast<char*>(data), length);
        size_t out = 0;
        for (size_t channel = 0; channel < filter.channels; ++channel) {
            uint8_t previous = 0;
            for (size_t i = channel; i < length; i += filter.channels) {
                auto byte = static_cast<uint8_t>(original[i]);
                // The decoder subtracts each stored byte from the one before it in the channel. In
                // one channel, 10 and 13 are stored as 246 and 253: 0 - 246 is 10 and 10 - 253 is
                // 13, modulo 256.
                data[out++] = static_cast<uint8_t>(previous - byte);
                previous = byte;
            }
        }
        return;
    }
    if (filter.type == FilterType::Arm) {
        for (size_t i = 0; i + 3 < length; i += 4)
            if (data[i + 3] == 0xEB) {
                uint32_t target = data[i] | (data[i + 1] << 8) | (data[i + 2] << 16);
                // Turns a relative branch target into an absolute one, both counted in 4-byte
                // words. At file position 8 a target of 5 becomes 7. Only three bytes are put
                // back, so the sum wraps at 24 bits and the 0xEB stays.
                target += static_cast<uint32_t>((filter.start + i) / 4);
                for (size_t b = 0; b < 3; ++b)
                    data[i + b] = static_cast<uint8_t>(target >> (8 * b));
            }
        return;
    }
    constexpr uint32_t fileSize = 0x1000000;
    // Goes on only while an opcode and its four address bytes fit in the block, so an opcode too
    // near the end is left alone.
    for (size_t i = 0; i + 4 < length;) {
        uint8_t opcode = data[i++];
        if (opcode != 0xE8 && !(filter.type == FilterType::E8E9 && opcode == 0xE9))
            continue;
        // Counted from the byte after the opcode, since `i` has already moved on.
        auto offset = static_cast<uint32_t>((filter.start + i) % fileSize);
        uint32_t address = 0;
        for (size_t b = 0; b < 4; ++b)
            address |= static_cast<uint32_t>(data[i + b]) << (8 * b);
        // The decoder turns [-offset, 0) into [size - offset, size) and [0, size) into
        // [-offset, size - offset): the inverse of each, and the rest as it is.
        if (address - (fileSize - offset) < offset)
            address -= fileSize;
        else if (address + offset < fileSize)
            address += offset;
        for (size_t b = 0; b < 4; ++b)
            data[i + b] = static_cast<uint8_t>(address >> (8 * b));
        // The address bytes are skipped, so an 0xE8 among them is not taken for an opcode.
        i += 4;
    }
}

// Turns the stream of data (the files of a solid run, one after the other) into tokens.
class Matcher {
public:
    explicit Matcher(const Options& options)
        : options_(options), coder_(options), heads_(size_t{1} << hashBits, -1),
          shortest_(options.tables == Tables::Fixed ? 6 : 4),
          longest_(options.tables == Tables::Fixed ? longestMatch - 3 : longestMatch)
    {
    }

    // For a file that is not solid: the decoder then starts with no earlier bytes and no
    // remembered distances, and a match that used either would not decode.
    void startAfresh()
    {
        forgetBytes();
        history_ = History();
    }

    // Later matches reach no byte before this point; the history stays.
    void forgetBytes()
    {
        stream_.clear();
        previous_.clear();
        std::fill(heads_.begin(), heads_.end(), -1);
    }

    // Appends the (already filtered) bytes to the stream and turns them into tokens; the filters
    // are announced shortly before the bytes they cover.
    void compress(const std::string& bytes, const std::vector<Filter>& filters, const std::vector<ForcedMatch>& forced,
        std::vector<Token>& tokens)
    {
        const size_t start = stream_.size();
        stream_ += bytes;
        // Grows together with the stream, one link for each byte; -1 ends a chain.
        previous_.resize(stream_.size(), -1);
        size_t nextFilter = 0, nextForced = 0;
        for (size_t at = start; at < stream_.size();) {
            const size_t inFile = at - start;
            // The start in the stream counts from the token's own place. A filter at 1000
            // announced at 700 is written with a start of 300, so `inFile` must not have passed
            // the start yet.
            while (nextFilter < filters.size() && filters[nextFilter].start <= inFile + announceAhead) {
                Token token{Token::FilterStart};
                token.filter = filters[nextFilter++];
                token.filter.start -= inFile;
                emit(token, tokens);
            }
            size_t limit = stream_.size() - at;
            // Without this bound a long match could jump over the start of a filter not yet
            // announced, and the subtraction above would wrap.
            if (nextFilter < filters.size())
                limit = std::min(limit, filters[nextFilter].start - inFile); // tokens end where a filter starts
            if (nextForced < forced.size() && forced[nextForced].at < inFile)
                refuse("a forced match inside the one before it");
            if (nextForced < forced.size() && forced[nextForced].at == inFile) {
                at += forcedMatch(forced[nextForced++], at, tokens);
                continue;
            }
            // Keeps ordinary tokens from running over the next forced match, which has to begin
            // exactly at its place.
            if (nextForced < forced.size())
                limit = std::min(limit, forced[nextForced].at - inFile);
            at += step(at, limit, tokens);
        }
    }

    // A copy of `length` bytes from `distance` back, the bytes themselves not at hand.
    void copy(uint64_t distance, uint64_t length, std::vector<Token>& tokens)
    {
        // With repeats switched off, each piece is coded as a new match, so each must reach the
        // minimum for this distance.
        const size_t shortestPiece = 2 + lengthBonus(distance);
        if (length < shortestPiece)
            refuse("a copy too short for its distance");
        // One match, then repeats of it: every piece long enough for a match of its own.
        for (uint64_t left = length; left > 0;) {
            uint64_t piece = std::min<uint64_t>(left, longestMatch);
            // Shortens the piece so that enough is left for the last one. From 300 back the
            // minimum is 3: 4098 bytes would split into 4097 and 1, so they become 4095 and 3.
            if (left > piece && left - piece < shortestPiece)
                piece -= shortestPiece - (left - piece);
            Token token{Token::Match};
            token.length = static_cast<size_t>(piece);
            token.distance = distance;
            emit(token, tokens);
            left -= piece;
        }
    }

private:
    static constexpr size_t announceAhead = 300;

    // The history moves on with each token here, so that repeatMatch offers exactly the distances
    // that will be codable when the tokens are written.
    void emit(const Token& token, std::vector<Token>& tokens)
    {
        SymbolIgnorer ignore;
        coder_.code(token, history_, ignore);
        tokens.push_back(token);
    }

    size_t forcedMatch(const ForcedMatch& match, size_t at, std::vector<Token>& tokens)
    {
        if (match.distance == 0 || match.distance > at || match.distance > options_.dictionary
            || at + match.length > stream_.size())
            refuse("a forced match outside the stream or the dictionary");
        // Comparing within the stream itself also covers a match longer than its distance, whose
        // source includes bytes the match has just produced.
        for (size_t i = 0; i < match.length; ++i)
            if (stream_[at + i] != stream_[at - match.distance + i])
                refuse("a forced match whose bytes differ");
        copy(match.distance, match.length, tokens);
        insertHashes(at, match.length);
        return match.length;
    }

    // Reads four bytes, so callers make sure that at + 4 is within the stream. Different words can
    // share a hash; matchLength settles what really matches.
    uint32_t hashAt(size_t at) const
    {
        uint32_t word = 0;
        for (size_t i = 0; i < 4; ++i)
            word = (word << 8) | static_cast<uint8_t>(stream_[at + i]);
        return (word * 2654435761u) >> (32 - hashBits);
    }

    // `most` must not reach past the end of the stream. The source may overlap the target: a row
    // of equal bytes matches at distance 1 for its full length.
    size_t matchLength(size_t at, size_t from, size_t most) const
    {
        size_t length = 0;
        while (length < most && stream_[from + length] == stream_[at + length])
            ++length;
        return length;
    }

    uint64_t farthest() const { return std::min(options_.maxDistance, options_.dictionary); }

    // The longest match the hash chain finds at `at`: {length, distance}.
    std::pair<size_t, uint64_t> chainMatch(size_t at, size_t most) const
    {
        std::pair<size_t, uint64_t> best{0, 0};
        if (at + 4 > stream_.size())
            return best;
        int64_t candidate = heads_[hashAt(at)];
        // The chain runs from the newest position to the oldest, so distances only grow and the
        // first one too far ends the search. chainLength bounds the work on repetitive data.
        for (size_t tried = 0; candidate >= 0 && tried < options_.chainLength; ++tried) {
            const uint64_t distance = at - static_cast<size_t>(candidate);
            if (distance > farthest())
                break;
            size_t length = matchLength(at, static_cast<size_t>(candidate), most);
            // A candidate must be long enough to be coded at its distance. The strict comparison
            // keeps the nearest of equally long matches, whose distance never costs more bits.
            if (length >= 2 + lengthBonus(distance) && length > best.first)
                best = {length, distance};
            candidate = previous_[static_cast<size_t>(candidate)];
        }
        return best;
    }

    // The longest match at one of the remembered distances: {length, distance}.
    std::pair<size_t, uint64_t> repeatMatch(size_t at, size_t most) const
    {
        std::pair<size_t, uint64_t> best{0, 0};
        // Skips unused places and distances that reach before the bytes kept in the stream. Two
        // bytes are enough here, as a repeated distance has no bonus to make up for.
        for (uint64_t distance : history_.distances)
            if (options_.repeats && distance > 0 && distance <= at) {
                size_t length = matchLength(at, at - static_cast<size_t>(distance), most);
                if (length >= 2 && length > best.first)
                    best = {length, distance};
            }
        return best;
    }

    // One literal or one match at `at`, reaching at most `limit` bytes; how many bytes it covers.
    size_t step(size_t at, size_t limit, std::vector<Token>& tokens)
    {
        const size_t most = std::min(longest_, limit);
        auto [length, distance] = chainMatch(at, most);
        if (length < shortest_)
            length = 0;
        auto [repeatLength, repeatDistance] = repeatMatch(at, most);
        // A repeat costs no distance: it wins unless the new match is clearly longer.
        if (repeatLength > 0 && repeatLength + 2 >= length) {
            length = repeatLength;
            distance = repeatDistance;
        }
        Token token{length > 0 ? Token::Match : Token::Literal};
        if (length > 0) {
            token.length = length;
            token.distance = distance;
        } else {
            token.byte = static_cast<uint8_t>(stream_[at]);
        }
        emit(token, tokens);
        const size_t covers = length > 0 ? length : 1;
        // Positions go into the chains only after the search at them, or a position would find
        // itself at distance 0.
        insertHashes(at, covers);
        return covers;
    }

    void insertHashes(size_t at, size_t count)
    {
        // The last three positions of the stream have no full word to hash. They stay out of the
        // chains even when a solid file adds more bytes after them.
        for (size_t i = at; i < at + count && i + 4 <= stream_.size(); ++i) {
            uint32_t hash = hashAt(i);
            // The older head becomes this position's link before the position takes its place; the
            // other order would make it point to itself.
            previous_[i] = heads_[hash];
            heads_[hash] = static_cast<int64_t>(i);
        }
    }

    const Options& options_;
    TokenCoder coder_;
    std::string stream_;
    std::vector<int64_t> heads_;
    std::vector<int64_t> previous_;
    History history_;
    size_t shortest_;
    size_t longest_;
};

void checkOptions(const Options& options)
{
    if (options.version > 1)
        refuse("an algorithm version other than 0 and 1");
    if (options.tables == Tables::Fixed && (options.repeats || options.version != 0))
        refuse("fixed tables hold no repeat symbols and only version 0's distances");
    if (options.blockInput == 0 || options.chainLength == 0)
        refuse("an empty block or chain");
    // Called only for its refusal of dictionary sizes that the version cannot state; the value is
    // not used.
    compressionField(options.version, options.dictionary, false);
}

void checkFilters(const CompressedFile& file)
{
    size_t end = 0;
    for (const Filter& filter : file.filters) {
        // Starting at or after the previous end keeps the filters sorted and apart, as compress
        // expects. The bounds also matter to unfilter, which works on the range without checking
        // it.
        if (filter.start < end || filter.length < 4 || filter.length > 0x400000
            || filter.start + filter.length > file.plain.size() || filter.channels < 1 || filter.channels > 32)
            refuse("a filter out of order, out of the file or of a size the format refuses: " + file.name);
        end = filter.start + filter.length;
    }
}

uint64_t compressionFieldOf(unsigned version, uint64_t dictionary, bool solid, uint64_t method)
{
    uint64_t base = smallestDictionary;
    for (uint64_t exponent = 0; exponent < (version == 0 ? 16 : 32); ++exponent, base *= 2)
        for (uint64_t fraction = 0; fraction < (version == 0 ? 1 : 32); ++fraction)
            if (base + base / 32 * fraction == dictionary)
                return version | (solid ? 0x40 : 0) | (method << 7) | (exponent << 10) | (fraction << 15);
    refuse("a dictionary size the version cannot state");
    return 0;
}

// Returns the header alone: the caller must append exactly `packedSize` bytes right after it. The
// size and checksum are those of the plain file, before filters and compression.
std::string fileHeader(const std::string& name, uint64_t size, uint32_t crc, uint64_t compression, uint64_t packedSize)
{
    constexpr uint64_t hasCrc = 0x04, unixHost = 1;
    std::string body = vint(hasCrc) + vint(size) + vint(0100644) + rawrar::littleEndian(crc, 4) + vint(compression)
        + vint(unixHost) + vint(name.size()) + name;
    return rawrar::rar5Block(2, rawrar::HasData, body, packedSize);
}

std::string mainHeader(bool solid)
{
    constexpr uint64_t solidFlag = 0x04;
    // The length is given because the signature ends in a zero byte, which a plain string
    // conversion would drop.
    return std::string(rawrar::rar5Signature, 8) + rawrar::rar5Block(1, 0, vint(solid ? solidFlag : 0));
}

// The filters a file asks for, the first version's E8 flag among them.
std::vector<Filter> filtersOf(const CompressedFile& file, const Options& options)
{
    std::vector<Filter> filters = file.filters;
    if (file.e8Filter) {
        // Without this byte in its range the E8 filter changes nothing, so the file's bytes are
        // the same before and after it.
        if (file.plain.substr(0, options.blockInput).find('\xE8') != std::string::npos)
            refuse("the filtered data holds 0xE8");
        filters.insert(filters.begin(), Filter{FilterType::E8, 0, std::min(file.plain.size(), options.blockInput)});
    }
    return filters;
}

// The output of a plan, byte ranges read back through its copies.
class PlanReader {
public:
    explicit PlanReader(const StreamPlan& plan)
    {
        uint64_t at = 0;
        for (const PlanStep& step : plan.steps) {
            uint64_t size = step.data.empty() ? step.length : step.data.size();
            // The first step must therefore be data, since at position 0 no distance is allowed.
            // Copies always lead back to earlier bytes, which is what ends the recursion in read.
            if (step.data.empty() && (step.distance == 0 || step.distance > at))
                refuse("a copy from before the start of the file");
            if (step.data.empty() && step.distance > plan.options.dictionary)
                refuse("a copy from beyond the declared dictionary");
            // Keeps a pointer into the plan's steps, so the plan must outlive the reader and stay
            // unchanged.
            segments_.push_back({at, at + size, &step});
            at += size;
        }
        size_ = at;
    }

    uint64_t size() const { return size_; }

    void read(uint64_t at, char* out, size_t size) const
    {
        while (size > 0) {
            // The segments are in order of start, so the one before the first that starts after
            // `at` holds it. `at` must lie within the plan.
            const Segment& segment = *std::prev(std::upper_bound(segments_.begin(), segments_.end(), at,
                [](uint64_t position, const Segment& s) { return position < s.start; }));
            auto take = static_cast<size_t>(std::min<uint64_t>(size, segment.end - at));
            if (!segment.step->data.empty())
                std::copy_n(segment.step->data.data() + (at - segment.start), take, out);
            else
                readCopy(segment, at, out, take);
            at += take;
            out += take;
            size -= take;
        }
    }

private:
    struct Segment {
        uint64_t start, end;
        const PlanStep* step;
    };

    // A copy repeats the `distance` bytes before it: the first period read from there, the rest
    // doubled from what is already read.
    void readCopy(const Segment& segment, uint64_t at, char* out, size_t size) const
    {
        const uint64_t distance = segment.step->distance;
        const uint64_t source = segment.start - distance;
        // A read may begin in the middle of a period. For a copy at 100 from 3 back, reading 8
        // bytes from 101 has phase 1: bytes 98 and 99 come first, then 97, and these three are
        // repeated.
        const uint64_t phase = (at - segment.start) % distance;
        const auto period = static_cast<size_t>(std::min<uint64_t>(size, distance));
        const auto first = static_cast<size_t>(std::min<uint64_t>(period, distance - phase));
        read(source + phase, out, first);
        read(source, out + first, period - first);
        for (size_t done = period; done < size;) {
            // Copies whole periods only, so the pattern stays aligned while the finished part
            // doubles: 3 bytes, then 6, then the last 2 of the 8.
            size_t chunk = std::min(done / period * period, size - done);
            std::copy_n(out, chunk, out + done);
            done += chunk;
        }
    }

    std::vector<Segment> segments_;
    uint64_t size_ = 0;
};

} // namespace

std::vector<unsigned> codeLengths(const std::vector<uint64_t>& frequencies)
{
    return fittedLengths(frequencies);
}

uint64_t compressionField(unsigned version, uint64_t dictionary, bool solid)
{
    return compressionFieldOf(version, dictionary, solid, 3);
}

std::string prose(size_t size, unsigned seed)
{
    static const char* const words[]
        = {"alpha ", "beta ", "gamma ", "delta\n", "epsilon ", "zeta ", "eta, ", "theta. "};
    std::string text;
    // The text depends only on the seed and size: unsigned arithmetic wraps the same way
    // everywhere. The numbers thrown in now and then break up the repeated words, and the final
    // resize may cut a word short.
    for (unsigned state = seed; text.size() < size;) {
        state = state * 1103515245u + 12345u;
        text += words[(state >> 16) & 7];
        if (((state >> 8) & 63) == 0)
            text += std::to_string(state);
    }
    text.resize(size);
    return text;
}

std::string noise(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    // Adding 1 keeps seed 0 from giving a zero state, which shifts and XORs could never leave.
    uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

namespace {

// Every compressed file's tokens, in order; a file that is not solid starts the stream afresh.
std::vector<std::vector<Token>> tokensOf(const std::vector<CompressedFile>& files, const Options& options)
{
    std::vector<std::vector<Token>> tokens(files.size());
    Matcher matcher(options);
    for (size_t i = 0; i < files.size(); ++i) {
        const CompressedFile& file = files[i];
        // A stored file keeps its empty token list, so indices still match the files, and its
        // bytes never enter the matcher's stream.
        if (file.stored)
            continue;
        // Has to come before unfilter, which writes to the ranges the filters name.
        checkFilters(file);
        const std::vector<Filter> filters = filtersOf(file, options);
        std::string filtered = file.plain;
        for (const Filter& filter : filters)
            unfilter(filtered, filter);
        if (!file.solid)
            matcher.startAfresh();
        matcher.compress(filtered, filters, file.forcedMatches, tokens[i]);
    }
    return tokens;
}

// Kept tables serve a whole solid run: made for the tokens of its files from `first` on.
BlockTables runTables(const std::vector<CompressedFile>& files, const std::vector<std::vector<Token>>& tokens,
    size_t first, const BlockEncoder& encoder)
{
    std::vector<Token> run;
    // A stored file does not end the run, as it has no tokens and leaves the decoder's state
    // alone. Counting starts from an empty History because encoding the run does too.
    for (size_t i = first; i < files.size() && (i == first || files[i].solid || files[i].stored); ++i)
        run.insert(run.end(), tokens[i].begin(), tokens[i].end());
    return encoder.tablesFor(run, 0, run.size(), History());
}

} // namespace

std::string compressedArchive(const std::vector<CompressedFile>& files, bool solidArchive, const Options& options)
{
    checkOptions(options);
    const std::vector<std::vector<Token>> tokens = tokensOf(files, options);
    std::string archive = mainHeader(solidArchive);
    BlockEncoder encoder(options);
    History history;
    BlockTables kept;
    bool keptCarried = false, runStarted = false;
    for (size_t i = 0; i < files.size(); ++i) {
        const CompressedFile& file = files[i];
        const uint32_t crc = rarwriter::crc32(0, file.plain.data(), file.plain.size());
        if (file.stored) {
            uint64_t compression = compressionFieldOf(options.version, options.dictionary, file.solid, 0);
            archive += fileHeader(file.name, file.plain.size(), crc, compression, file.plain.size()) + file.plain;
            continue;
        }
        // Resets the history at the same files as the matcher. A first file marked solid also
        // counts as the start of a run; the matcher is fresh at that point anyway.
        if (!file.solid || !runStarted) {
            history = History();
            if (options.keepTables)
                kept = runTables(files, tokens, i, encoder);
            keptCarried = false;
            runStarted = true;
        }
        // An empty file has no blocks (libarchive 3.6.2 misreads it either way: better kept stored).
        std::string packed;
        if (!file.plain.empty()) {
            packed = encoder.encode(tokens[i], history, options.keepTables ? &kept : nullptr, !keptCarried)
                + std::string(options.trailingBytes, '\0');
            // Set only once blocks were written: when an empty file opens the run, the next file
            // still has to carry the kept tables.
            keptCarried = true;
        }
        archive += fileHeader(file.name, file.plain.size(), crc,
                       compressionField(options.version, options.dictionary, file.solid), packed.size())
            + packed;
    }
    return archive + rawrar::rar5End(false);
}

std::string compressedArchive(const std::vector<CompressedFile>& files, bool solidArchive, size_t blockInput)
{
    Options options;
    options.blockInput = blockInput;
    return compressedArchive(files, solidArchive, options);
}

std::string planBytes(const StreamPlan& plan, uint64_t offset, size_t size)
{
    // Making the reader also checks the plan's copies.
    PlanReader reader(plan);
    if (offset + size > reader.size())
        refuse("bytes past the end of the plan");
    std::string bytes(size, '\0');
    reader.read(offset, bytes.data(), size);
    return bytes;
}

StreamedArchive writeStreamedArchive(const std::string& path, const StreamPlan& plan)
{
    checkOptions(plan.options);
    // Comes before the matcher because it refuses copies from before the start or beyond the
    // dictionary; Matcher::copy checks only their length.
    const PlanReader reader(plan);
    Matcher matcher(plan.options);
    std::vector<Token> tokens;
    for (const PlanStep& step : plan.steps) {
        if (step.data.empty()) {
            matcher.copy(step.distance, step.length, tokens);
            continue;
        }
        // The steps' bytes are not kept together, so each run matches only within itself.
        matcher.forgetBytes();
        matcher.compress(step.data, {}, {}, tokens);
    }
    History history;
    const BlockEncoder encoder(plan.options);
    // Without kept tables the range is empty and the result goes unused, as encode then gets a
    // null pointer.
    const BlockTables kept = encoder.tablesFor(tokens, 0, plan.options.keepTables ? tokens.size() : 0, History());
    const std::string packed = encoder.encode(tokens, history, plan.options.keepTables ? &kept : nullptr);

    StreamedArchive result;
    result.unpackedSize = reader.size();
    // Reads the output in pieces of up to 4 MiB, so a plan can unpack to far more than fits in
    // memory. The checksum is carried from piece to piece.
    std::string chunk(std::min<uint64_t>(reader.size(), 1 << 22), '\0');
    for (uint64_t at = 0; at < reader.size();) {
        auto size = static_cast<size_t>(std::min<uint64_t>(chunk.size(), reader.size() - at));
        reader.read(at, chunk.data(), size);
        result.crc = rarwriter::crc32(result.crc, chunk.data(), size);
        at += size;
    }
    const std::string archive = mainHeader(false)
        + fileHeader(plan.name, result.unpackedSize, result.crc,
            compressionField(plan.options.version, plan.options.dictionary, false), packed.size())
        + packed + rawrar::rar5End(false);
    rarwriter::writeFile(path, archive);
    result.archiveSize = archive.size();
    return result;
}

} // namespace rar5pack
