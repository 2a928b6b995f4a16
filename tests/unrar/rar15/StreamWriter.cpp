/*
 * Encodes literals and short matches bit by bit while updating the adaptive state a decoder would
 * hold at the same point. Each call picks its codes from that state first and changes it
 * afterwards, so the order of calls determines the bits. Literals open a file under flag bytes;
 * once they switch to a run, matches may be mixed in, and finishing the file ends the run but
 * keeps tables, averages and history.
 */
#include "tests/unrar/rar15/StreamWriter.h"

#include <stdexcept>

namespace rar15test {
namespace {

// The next `symbols` symbols in order all have codes of `length` bits; each table's runs add up to
// 257 symbols, 0 to 256.
struct LengthRun {
    unsigned length;
    unsigned symbols;
};

// The lengths of the five codes of byte-table indexes, by runs of symbols.
const std::vector<LengthRun> indexCodes[5] = {
    {{4, 8}, {5, 8}, {6, 8}, {7, 9}, {12, 224}},
    {{5, 4}, {6, 40}, {7, 16}, {8, 16}, {9, 4}, {11, 47}, {12, 130}},
    {{5, 2}, {6, 5}, {7, 46}, {8, 64}, {9, 116}, {10, 24}},
    {{6, 2}, {7, 14}, {8, 202}, {9, 33}, {10, 6}},
    {{8, 255}, {9, 2}},
};

// A symbol's code in a canonical code: the codes count up in symbol order, each length's first one
// being the previous length's next code with zeros appended.
std::pair<unsigned, unsigned> codeOf(const std::vector<LengthRun>& runs, unsigned symbol)
{
    unsigned code = 0;
    unsigned length = runs.front().length;
    unsigned first = 0;
    for (const LengthRun& run : runs) {
        // In the first table, symbol 8 passes the eight 4-bit codes, so 8 shifts to 16: 10000 in 5
        // bits.
        code <<= run.length - length;
        length = run.length;
        if (symbol < first + run.symbols)
            return {code + (symbol - first), length};
        code += run.symbols;
        first += run.symbols;
    }
    throw std::logic_error("no code has this symbol");
}

} // namespace

StreamWriter::StreamWriter()
{
    for (unsigned i = 0; i < 256; ++i) {
        flags_.entries[i] = {static_cast<uint8_t>((256 - i) & 0xFF), 0};
        literals_.entries[i] = {static_cast<uint8_t>(i), 0};
    }
    flags_.countLimit = 0xFF;
    literals_.countLimit = 0xA1;
}

unsigned StreamWriter::AdaptiveOrder::indexOf(uint8_t value) const
{
    for (unsigned index = 0; index < 256; ++index)
        if (entries[index].first == value)
            return index;
    throw std::logic_error("a byte value went missing");
}

// The entry changes places with the first one used as often as it was, then counts one more use;
// at the limit, the counts first start again from 7 to 0 by blocks of 32 places.
void StreamWriter::AdaptiveOrder::take(unsigned index)
{
    if (entries[index].second >= countLimit)
        for (unsigned place = 0; place < 256; ++place)
            entries[place].second = 7 - place / 32;
    unsigned place = 0;
    // Stops at `index` at the latest. After a restart, place 40 has count 6, so it swaps with
    // place 32 and then counts 7.
    while (entries[place].second != entries[index].second)
        ++place;
    std::swap(entries[place], entries[index]);
    ++entries[place].second;
}

void StreamWriter::putBits(unsigned value, unsigned count)
{
    for (unsigned i = count; i-- > 0;) {
        pendingBits_ = (pendingBits_ << 1) | ((value >> i) & 1);
        if (++pendingCount_ == 8) {
            packed_.push_back(static_cast<uint8_t>(pendingBits_));
            pendingBits_ = 0;
            pendingCount_ = 0;
        }
    }
}

void StreamWriter::putSymbol(int code, unsigned symbol)
{
    auto [bits, length] = codeOf(indexCodes[code], symbol);
    putBits(bits, length);
}

int StreamWriter::literalCode() const
{
    const unsigned limits[4] = {0xE00, 0x3600, 0x5E00, 0x7600};
    int code = 0;
    while (code < 4 && literalAverage_ >= limits[code])
        ++code;
    return code;
}

void StreamWriter::literal(uint8_t byte)
{
    if (!literalRun_) {
        // A flag bit of 1 means a literal only while matches do not outweigh literals.
        if (matchWeight_ > literalWeight_)
            throw std::logic_error("the flags would expect a match");
        if (flagBitsLeft_ == 0) {
            unsigned index = flags_.indexOf(0xFF);
            putSymbol(2, index);
            flags_.take(index);
            flagBitsLeft_ = 8;
        }
        --flagBitsLeft_;
    }
    unsigned index = literals_.indexOf(byte);
    // Inside a run, symbol 0 announces a match, so literal indexes move up by one, to 256 at most.
    putSymbol(literalCode(), literalRun_ ? index + 1 : index);
    // The count is tested before it grows, so a new stream's run starts after literal 24, the
    // first multiple of 8 past 16.
    if (!literalRun_ && literalsInARow_++ >= 16 && flagBitsLeft_ == 0)
        literalRun_ = true;
    literalAverage_ += index;
    // Shedding a 256th each time draws the average towards 256 times the recent indexes, which
    // selects the next literal's code.
    literalAverage_ -= literalAverage_ >> 8;
    literalWeight_ += 16;
    if (literalWeight_ > 0xFF) {
        literalWeight_ = 0x90;
        matchWeight_ >>= 1;
    }
    literals_.take(index);
    unpacked_.push_back(byte);
    history_.push_back(byte);
}

void StreamWriter::match(unsigned distance, unsigned length)
{
    if (!literalRun_ || (length != 3 && length != 4) || distance == 0 || distance > 8223 || distance > history_.size())
        throw std::logic_error("no such match here");
    putSymbol(literalCode(), 0);
    putBits(0, 1);
    putBits(length == 4 ? 1 : 0, 1);
    // Distance 1000 goes out as symbol 31 and low bits 8; the limit 8223 gives 256, the code's
    // last symbol.
    putSymbol(2, distance >> 5);
    putBits(distance & 31, 5);
    for (unsigned i = 0; i < length; ++i) {
        // The history grows with each byte, so a distance shorter than the length repeats bytes
        // just written.
        uint8_t byte = history_[history_.size() - distance];
        unpacked_.push_back(byte);
        history_.push_back(byte);
    }
}

std::pair<Bytes, Bytes> StreamWriter::finishFile()
{
    if (pendingCount_ > 0)
        putBits(0, 8 - pendingCount_);
    // The next file must open with its own flag byte, even if this one left flag bits unused.
    flagBitsLeft_ = 0;
    literalRun_ = false;
    return {std::exchange(packed_, {}), std::exchange(unpacked_, {})};
}

} // namespace rar15test
