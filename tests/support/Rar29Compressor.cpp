/*
 * Writes a bit stream of LZ-coded files and filter definitions with fixed Huffman codes, and
 * applies the filters' forward transforms to blocks. A caller transforms a block with
 * forwardFilter, announces it with a definition, then sends the result through compress or single
 * matches and literals. The writer mirrors the decoder's state: history, four recent distances and
 * the last match change with each token, so tokens must be issued in output order. The constructor
 * sends the first table, and endFile or endFileUnmarked hands over a file's bytes while that state
 * lives on for the next file.
 */
#include "tests/support/Rar29Compressor.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <stdexcept>

namespace rar29pack {
namespace {

// The last main symbol is 271 + 27 = 298, the highest length slot of a long match.
constexpr unsigned mainSymbols = 299;
constexpr unsigned distanceSymbols = 60;
constexpr unsigned lowDistanceSymbols = 17;
constexpr unsigned lengthSymbols = 28;
// This is exactly where distanceTable ends: its 60 slots cover distance - 1 from 0 to 4194303.
constexpr uint32_t largestDistance = 4u << 20;
constexpr unsigned hashBits = 16;

struct Code {
    std::vector<uint8_t> lengths;
    std::vector<uint32_t> codes;
};

// Canonical codes: in order of length, and among one length in order of symbol.
Code canonical(std::vector<uint8_t> lengths)
{
    // With 213 symbols of 8 bits and 86 of 9, the short codes are 0 to 212; next is then 213,
    // doubled to 426, and the long codes run from 426 to 511. No short code is therefore the start
    // of a long one. A symbol of length 0 is skipped and keeps code 0.
    Code code{lengths, std::vector<uint32_t>(lengths.size())};
    uint32_t next = 0;
    for (unsigned length = 1; length <= 15; ++length) {
        for (size_t symbol = 0; symbol < lengths.size(); ++symbol)
            if (lengths[symbol] == length)
                code.codes[symbol] = next++;
        next <<= 1;
    }
    return code;
}

// `shorter` codes of `length` bits and the rest one bit longer; the counts chosen fill the code
// space exactly, as the archiver's codes do (libunarr takes no others).
std::vector<uint8_t> twoLengths(size_t symbols, size_t shorter, uint8_t length)
{
    std::vector<uint8_t> lengths(symbols, static_cast<uint8_t>(length + 1));
    std::fill(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(shorter), length);
    return lengths;
}

// The counts satisfy shorter / 2^length + rest / 2^(length + 1) = 1, here 213/256 + 86/512. A
// change to a symbol count or to one of the splits must keep that sum for its code, or the code
// space is left with gaps or overlaps.
const Code mainCode = canonical(twoLengths(mainSymbols, 213, 8));
const Code distanceCode = canonical(twoLengths(distanceSymbols, 4, 5));
const Code lowDistanceCode = canonical(twoLengths(lowDistanceSymbols, 15, 4));
const Code lengthCode = canonical(twoLengths(lengthSymbols, 4, 4));
const Code bitLengthCode = canonical(twoLengths(20, 12, 4));

// A range of values that share one symbol: the symbol names the slot, and `bits` extra bits give
// the offset from `base`, so the slot holds base to base + 2^bits - 1.
struct Slot {
    uint32_t base;
    unsigned bits;
};

// Slots 0 to 7 hold one value each; from there each group of four has one bit more than the last.
// Slot 12 has base 16 and 2 bits, so it holds 16 to 19. The last slot ends at 255, which bounds
// the lengths that can be coded.
std::vector<Slot> lengthSlots()
{
    std::vector<Slot> slots;
    uint32_t base = 0;
    for (unsigned i = 0; i < lengthSymbols; ++i) {
        unsigned bits = i < 8 ? 0 : i / 4 - 1;
        slots.push_back({base, bits});
        base += 1u << bits;
    }
    return slots;
}

std::vector<Slot> distanceSlots()
{
    std::vector<Slot> slots;
    uint32_t base = 0;
    for (unsigned i = 0; i < distanceSymbols; ++i) {
        // The extra bits grow by one every two slots up to 16 at slot 35, then stay at 16 from
        // base 0x40000 and at 18 from base 0x100000.
        unsigned bits = i < 4 ? 0 : i < 36 ? i / 2 - 1 : i < 48 ? 16 : 18;
        slots.push_back({base, bits});
        base += 1u << bits;
    }
    return slots;
}

const std::vector<Slot> lengthTable = lengthSlots();
const std::vector<Slot> distanceTable = distanceSlots();
// These ranges join without gaps from 0 to 255, so a 2-byte match reaches at most 256 back.
const std::vector<Slot> shortTable = {{0, 2}, {4, 2}, {8, 3}, {16, 4}, {32, 5}, {64, 6}, {128, 6}, {192, 6}};

// The slot whose range holds `value`.
unsigned slotOf(const std::vector<Slot>& slots, uint32_t value)
{
    // Tables are contiguous and ascending, so at most one slot fits. The first test also keeps the
    // unsigned subtraction from wrapping.
    for (unsigned i = 0; i < slots.size(); ++i)
        if (value >= slots[i].base && value - slots[i].base < (1u << slots[i].bits))
            return i;
    throw std::invalid_argument("rar29pack: a value no slot holds");
}

// MSB-first bits into bytes, for filter definitions.
class DefinitionWriter {
public:
    void bits(uint32_t value, unsigned count)
    {
        for (unsigned i = count; i-- > 0;) {
            if (used_ % 8 == 0)
                bytes_.push_back(0);
            if (((value >> i) & 1) != 0)
                bytes_.back() = static_cast<uint8_t>(bytes_.back() | (0x80 >> (used_ % 8)));
            ++used_;
        }
    }
    // Writes a two-bit tag for the width, then the value in 4, 8, 16 or 32 bits, taking the
    // narrowest that fits: 300 becomes tag 2 and 16 bits, 18 bits in all.
    void number(uint32_t value)
    {
        if (value < 16) {
            bits(0, 2);
            bits(value, 4);
        } else if (value < 256) {
            bits(1, 2);
            bits(value, 8);
        } else if (value < 65536) {
            bits(2, 2);
            bits(value, 16);
        } else {
            bits(3, 2);
            bits(value, 32);
        }
    }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
    size_t used_ = 0;
};

uint32_t crcOf(const Bytes& bytes)
{
    return static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

// The length and CRC-32 by which a decoder recognises a standard filter. programCode builds filler
// with these two properties, so the bytes need not be the real instructions.
struct StandardProgram {
    Filter kind;
    size_t length;
    uint32_t crc;
};

constexpr StandardProgram standardPrograms[] = {
    {Filter::E8, 53, 0xAD576887u},
    {Filter::E8E9, 57, 0x3CD7E57Eu},
    {Filter::Itanium, 120, 0x3769893Fu},
    {Filter::Delta, 29, 0x0E06077Du},
    {Filter::Rgb, 149, 0x1C2C5DC8u},
    {Filter::Audio, 216, 0xBC85E701u},
};

// Byte 0 becomes the XOR of the bytes after it, so the whole code XORs to zero. It has to be set
// again after each change to the code, and before its CRC is taken.
void setParity(Bytes& code)
{
    uint8_t parity = 0;
    for (size_t i = 1; i < code.size(); ++i)
        parity ^= code[i];
    code[0] = parity;
}

// Solves for the four bytes at `at` that give `code` the CRC `wanted` with its parity byte kept
// right: the CRC of a message of fixed length is affine in its bits, so each of the 32 bits (with
// the parity bit it flips) adds a fixed pattern, and Gaussian elimination finds the combination.
bool forceCrc(Bytes& code, size_t at, uint32_t wanted)
{
    // The base CRC is measured with the four unknown bytes at zero, so the bits found later can
    // simply be switched on. `at` must be at least 1, clear of the parity byte, with four bytes
    // available.
    for (size_t i = 0; i < 4; ++i)
        code[at + i] = 0;
    setParity(code);
    uint32_t base = crcOf(code);
    std::array<uint64_t, 32> rows{}; // column effects, with the bit's index above bit 32
    for (unsigned bit = 0; bit < 32; ++bit) {
        Bytes flipped = code;
        flipped[at + bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        flipped[0] ^= static_cast<uint8_t>(1u << (bit % 8));
        // The low half is the CRC change this bit causes, the high half marks the bit itself.
        // XORing whole 64-bit rows then carries along the record of which bits were combined.
        rows[bit] = (crcOf(flipped) ^ base) | (uint64_t(1) << (32 + bit));
    }
    // Row-reduce the effects; then pick the combination that gives the difference wanted.
    uint32_t target = base ^ wanted;
    std::array<int, 32> pivotRow{};
    pivotRow.fill(-1);
    for (unsigned row = 0; row < 32; ++row) {
        uint64_t value = rows[row];
        // A pivot row's highest effect bit is its pivot, so XORing it in clears the current bit
        // and touches only lower ones. One pass downwards is therefore enough. A row that reduces
        // to zero depends on earlier rows and gets no pivot.
        for (int bit = 31; bit >= 0; --bit) {
            if (((value >> bit) & 1) == 0)
                continue;
            if (pivotRow[bit] < 0) {
                pivotRow[bit] = static_cast<int>(row);
                rows[row] = value;
                break;
            }
            value ^= rows[pivotRow[bit]];
        }
        if ((value & 0xFFFFFFFFu) == 0)
            rows[row] = 0;
    }
    uint64_t combination = 0;
    uint64_t reached = 0;
    // Works down from the top bit and adds a pivot row wherever the sum still differs from the
    // target; bits already settled stay settled. Without a pivot for a differing bit, the target
    // is out of reach for this code.
    for (int bit = 31; bit >= 0; --bit) {
        if ((((reached ^ target) >> bit) & 1) == 0)
            continue;
        if (pivotRow[bit] < 0)
            return false;
        reached ^= rows[pivotRow[bit]] & 0xFFFFFFFFu;
        combination ^= rows[pivotRow[bit]] >> 32;
    }
    for (unsigned bit = 0; bit < 32; ++bit)
        if (((combination >> bit) & 1) != 0)
            code[at + bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    setParity(code);
    return crcOf(code) == wanted;
}

} // namespace

Bytes programCode(Filter kind)
{
    const StandardProgram* program = nullptr;
    for (const StandardProgram& p : standardPrograms)
        if (p.kind == kind)
            program = &p;
    // After the parity byte: the static data flag, its size (as a 16-bit number, less one) and
    // that many bytes, which leave 5 bits, too few for an instruction.
    size_t staticSize = program->length - 4;
    DefinitionWriter bits;
    bits.bits(0, 8);
    bits.bits(1, 1);
    bits.bits(2, 2);
    // The size is always sent in the 16-bit form, even where number() would take 8 bits, so the
    // fields before the data take 27 bits for any length. With length 29 there are 25 data bytes
    // and 27 + 200 = 227 bits, 5 short of 29 bytes.
    bits.bits(static_cast<uint32_t>(staticSize - 1), 16);
    for (size_t i = 0; i < staticSize; ++i)
        bits.bits(static_cast<uint32_t>(i * 37 + 11) & 0xFF, 8);
    Bytes code = bits.bytes();
    code.resize(program->length, 0);
    // The tweaked byte and the four solved after it lie within the static data, so changing them
    // leaves the header fields intact. A tweak alters the base CRC but not the effects of the 32
    // bits, which gives forceCrc another target when one cannot be reached.
    for (uint8_t tweak = 0;; ++tweak) {
        code[program->length - 7] = tweak;
        if (forceCrc(code, program->length - 6, program->crc))
            return code;
        if (tweak == 255)
            throw std::runtime_error("rar29pack: no program found for the CRC");
    }
}

// The hash table starts with -1 for "not seen", since 0 is a valid history position. The header
// goes out at once because no symbol can be decoded before a table.
Rar29Writer::Rar29Writer() : lastAt_(size_t(1) << hashBits, -1)
{
    blockHeader(false);
}

// Appends the low `count` bits of the value, highest first. Up to seven bits wait in pending_
// between calls and reach packed_ only when a byte is full, so packed_ alone may lack the end of
// the stream.
void Rar29Writer::bits(uint32_t value, unsigned count)
{
    for (unsigned i = count; i-- > 0;) {
        pending_ = pending_ << 1 | ((value >> i) & 1);
        if (++pendingCount_ == 8) {
            packed_.push_back(static_cast<uint8_t>(pending_));
            pending_ = 0;
            pendingCount_ = 0;
        }
    }
}

// Codes and lengths must come from the same Code. A value outside the table throws
// std::out_of_range from at().
void Rar29Writer::symbol(const std::vector<uint32_t>& codes, const std::vector<uint8_t>& lengths, unsigned value)
{
    bits(codes.at(value), lengths.at(value));
}

void Rar29Writer::blockHeader(bool keepOld)
{
    // A table header starts on a byte boundary, so the unfinished byte is filled with zeros first.
    if (pendingCount_ != 0)
        bits(0, 8 - pendingCount_);
    bits(0, 1); // LZ
    bits(keepOld ? 1 : 0, 1);
    for (uint8_t length : bitLengthCode.lengths)
        bits(length, 4);
    // The four tables go out as one run of 299 + 60 + 17 + 28 = 404 lengths, in this fixed order.
    // The lengths are at most 9, so each is sent as a plain bitLengthCode symbol.
    std::vector<uint8_t> all = mainCode.lengths;
    all.insert(all.end(), distanceCode.lengths.begin(), distanceCode.lengths.end());
    all.insert(all.end(), lowDistanceCode.lengths.begin(), lowDistanceCode.lengths.end());
    all.insert(all.end(), lengthCode.lengths.begin(), lengthCode.lengths.end());
    // Each length is a change to the last one: the whole length from an empty table, 0 to keep.
    for (uint8_t length : all)
        symbol(bitLengthCode.codes, bitLengthCode.lengths, keepOld ? 0 : length);
}

// Symbol 256 followed by a 1 bit means a new table within the same file; endFile sends 0 there
// instead. The header keeps the old lengths and changes none, so the codes stay valid afterwards.
void Rar29Writer::newTables()
{
    symbol(mainCode.codes, mainCode.lengths, 256);
    bits(1, 1);
    blockHeader(true);
}

void Rar29Writer::literal(uint8_t byte)
{
    symbol(mainCode.codes, mainCode.lengths, byte);
    history_.push_back(byte);
}

// Brings the state to where the decoder is after a new match: the distance goes to the front of
// the four and the oldest drops out, even if the distance is already among them.
void Rar29Writer::remember(uint32_t distance, uint32_t length)
{
    oldDistances_[3] = oldDistances_[2];
    oldDistances_[2] = oldDistances_[1];
    oldDistances_[1] = oldDistances_[0];
    oldDistances_[0] = distance;
    lastDistance_ = distance;
    lastLength_ = length;
    // The copy goes byte by byte, as a match may overlap its own output: distance 1 and length 5
    // repeat the last byte five times.
    for (uint32_t i = 0; i < length; ++i)
        history_.push_back(history_[history_.size() - distance]);
}

void Rar29Writer::match(uint32_t distance, uint32_t length)
{
    // The distance must lie within the history, as the copy in remember() reads from there. The
    // limit of 255 is on the whole length, before the far-distance deduction in longMatch.
    if (distance == 0 || distance > largestDistance || distance > history_.size() || length < 2 || length > 255)
        throw std::invalid_argument("rar29pack: a match the writer cannot make");
    if (length == 2) {
        if (distance > 256)
            throw std::invalid_argument("rar29pack: a 2-byte match from more than 256 back");
        // A 2-byte match has a symbol of its own and sends no length. Distance 100 gives the value
        // 99, slot 5 with base 64, so symbol 268 and 35 in 6 bits.
        unsigned slot = slotOf(shortTable, distance - 1);
        symbol(mainCode.codes, mainCode.lengths, 263 + slot);
        bits(distance - 1 - shortTable[slot].base, shortTable[slot].bits);
    } else {
        longMatch(distance, length);
    }
    remember(distance, length);
}

void Rar29Writer::longMatch(uint32_t distance, uint32_t length)
{
    // The decoder adds one to the length from distance 0x2000 and another from 0x40000, so both
    // are taken off here. The least length is thus 3, 4 or 5. Example: distance 1000, length 20
    // sends symbol 283 with extra 1 (17 = 16 + 1), then distance slot 19 (base 768) with 231 left
    // over in 8 bits.
    uint32_t coded = length - (distance >= 0x2000 ? 1 : 0) - (distance >= 0x40000 ? 1 : 0);
    if (coded < 3)
        throw std::invalid_argument("rar29pack: a match too short for its distance");
    unsigned lengthSlot = slotOf(lengthTable, coded - 3);
    symbol(mainCode.codes, mainCode.lengths, 271 + lengthSlot);
    bits(coded - 3 - lengthTable[lengthSlot].base, lengthTable[lengthSlot].bits);
    unsigned distanceSlot = slotOf(distanceTable, distance - 1);
    symbol(distanceCode.codes, distanceCode.lengths, distanceSlot);
    uint32_t extra = distance - 1 - distanceTable[distanceSlot].base;
    unsigned extraBits = distanceTable[distanceSlot].bits;
    if (extraBits == 0)
        return;
    if (distanceSlot <= 9) {
        bits(extra, extraBits);
        return;
    }
    // From slot 10 on, the low four bits get a code of their own and only the bits above them are
    // sent raw. An offset of 231 in 8 bits goes as 14 in 4 bits, then low symbol 7. Slot 10 has
    // just four bits and sends no raw part.
    if (extraBits > 4)
        bits(extra >> 4, extraBits - 4);
    symbol(lowDistanceCode.codes, lowDistanceCode.lengths, extra & 15);
}

// The symbol alone stands for the last distance and length together, and the order of the four
// recent distances stays as it was.
void Rar29Writer::repeatLast()
{
    if (lastLength_ == 0)
        throw std::invalid_argument("rar29pack: no match to repeat");
    symbol(mainCode.codes, mainCode.lengths, 258);
    for (uint32_t i = 0; i < lastLength_; ++i)
        history_.push_back(history_[history_.size() - lastDistance_]);
}

void Rar29Writer::oldDistance(unsigned index, uint32_t length)
{
    uint32_t distance = oldDistances_[index];
    if (index > 3 || distance == 0 || distance > history_.size() || length < 2 || length > 257)
        throw std::invalid_argument("rar29pack: an old distance the writer cannot use");
    symbol(mainCode.codes, mainCode.lengths, 259 + index);
    // Lengths start at 2 here and take no deduction for far distances, unlike longMatch, hence the
    // upper limit of 257.
    unsigned slot = slotOf(lengthTable, length - 2);
    symbol(lengthCode.codes, lengthCode.lengths, slot);
    bits(length - 2 - lengthTable[slot].base, lengthTable[slot].bits);
    // Moves the used distance to the front without duplicating it: index 2 of {10, 20, 30, 40}
    // leaves {30, 10, 20, 40}.
    for (unsigned i = index; i > 0; --i)
        oldDistances_[i] = oldDistances_[i - 1];
    oldDistances_[0] = distance;
    lastDistance_ = distance;
    lastLength_ = length;
    for (uint32_t i = 0; i < length; ++i)
        history_.push_back(history_[history_.size() - distance]);
}

// The low three bits of the flag byte hold the size: 0 to 5 for 1 to 6 bytes, 6 when a byte with
// size - 7 follows, 7 when 16 bits follow. `flags` must leave those bits clear, and the size must
// be from 1 to 65535. Nothing is added to history_, as a definition produces no output.
void Rar29Writer::writeDefinition(const Bytes& definition, uint8_t flags)
{
    symbol(mainCode.codes, mainCode.lengths, 257);
    size_t size = definition.size();
    if (size <= 6) {
        bits(flags | static_cast<uint8_t>(size - 1), 8);
    } else if (size <= 262) {
        bits(flags | 6u, 8);
        bits(static_cast<uint32_t>(size - 7), 8);
    } else {
        bits(flags | 7u, 8);
        bits(static_cast<uint32_t>(size), 16);
    }
    for (uint8_t byte : definition)
        bits(byte, 8);
}

void Rar29Writer::filter(Filter kind, uint32_t startFromHere, uint32_t length, uint32_t register0, uint32_t register1)
{
    filterProgram(programCode(kind), startFromHere, length, register0, register1);
}

void Rar29Writer::filterProgram(
    const Bytes& code, uint32_t startFromHere, uint32_t length, uint32_t register0, uint32_t register1)
{
    DefinitionWriter bits;
    // Numbers on the wire start at 1, while filterAgain takes programs from 0 and adds the one
    // back.
    bits.number(++programs_); // a new program, the next number
    bits.number(startFromHere);
    bits.number(length);
    bits.bits(0x03, 7); // R0 and R1 follow
    bits.number(register0);
    bits.number(register1);
    bits.number(static_cast<uint32_t>(code.size()));
    for (uint8_t byte : code)
        bits.bits(byte, 8);
    // The flags say which fields are present: 0x80 the program number, 0x20 the block length, 0x10
    // the register mask. They must agree with what was written above, or the decoder reads the
    // fields out of step.
    writeDefinition(bits.bytes(), 0x80 | 0x20 | 0x10);
}

// Reuses a program already sent, so no code follows. The block length is left out too, with flag
// 0x20 clear, and the decoder takes the length that program had last.
void Rar29Writer::filterAgain(unsigned program, uint32_t startFromHere, uint32_t register0)
{
    if (program >= programs_)
        throw std::invalid_argument("rar29pack: no such program defined");
    DefinitionWriter bits;
    bits.number(program + 1);
    bits.number(startFromHere);
    bits.bits(0x01, 7); // R0 follows
    bits.number(register0);
    writeDefinition(bits.bytes(), 0x80 | 0x10);
}

// Greedy search with one candidate per hash: the latest token start with the same three-byte hash.
// Positions inside a match are not entered. Since history_ and lastAt_ outlive the call, matches
// can reach into data from earlier calls.
void Rar29Writer::compress(const Bytes& data)
{
    for (size_t i = 0; i < data.size();) {
        size_t here = history_.size();
        uint32_t length = 0;
        uint32_t distance = 0;
        if (i + 3 <= data.size()) {
            uint32_t hash = ((data[i] << 16 | data[i + 1] << 8 | data[i + 2]) * 2654435761u) >> (32 - hashBits);
            int64_t seen = lastAt_[hash];
            lastAt_[hash] = static_cast<int64_t>(here);
            if (seen >= 0 && here - seen < largestDistance) {
                distance = static_cast<uint32_t>(here - seen);
                // Hashes can collide, so the bytes themselves are compared. The modulo lets a
                // match run past `here`, where history_ has no bytes yet: for eight equal bytes in
                // a fresh writer, one literal is followed by a match of distance 1 and length 7.
                // The distance is never 0, as each round adds to history_.
                while (length < 255 && i + length < data.size()
                    && history_[static_cast<size_t>(seen) + length % distance] == data[i + length])
                    ++length;
            }
        }
        // Same thresholds as in longMatch, which throws on a match too short for its distance.
        // Shorter finds become literals.
        uint32_t shortest = 3 + (distance >= 0x2000 ? 1 : 0) + (distance >= 0x40000 ? 1 : 0);
        if (length >= shortest) {
            match(distance, length);
            i += length;
        } else {
            literal(data[i]);
            ++i;
        }
    }
}

// Pads the last byte with zeros and leaves packed_ empty. History, recent distances and the hash
// table are untouched, so a later file can still refer back.
Bytes Rar29Writer::takeBytes()
{
    if (pendingCount_ != 0)
        bits(0, 8 - pendingCount_);
    Bytes bytes;
    bytes.swap(packed_);
    return bytes;
}

Bytes Rar29Writer::endFile(bool nextHasNewTables)
{
    symbol(mainCode.codes, mainCode.lengths, 256);
    bits(0, 1);
    bits(nextHasNewTables ? 1 : 0, 1);
    Bytes bytes = takeBytes();
    // The next file's table is written only after this file's bytes are taken, so it begins the
    // next file's data. Without it, the next file starts directly with symbols in the present
    // codes.
    if (nextHasNewTables)
        blockHeader(false);
    return bytes;
}

// Ends the data without symbol 256 or a table, so what is written next goes on with the same
// codes.
Bytes Rar29Writer::endFileUnmarked()
{
    return takeBytes();
}

namespace {

void forwardX86(Bytes& data, uint64_t filePosition, bool jumpsToo)
{
    constexpr int64_t space = 0x1000000;
    for (size_t i = 0; i + 5 <= data.size(); ++i) {
        if (data[i] != 0xE8 && !(jumpsToo && data[i] == 0xE9))
            continue;
        // The operand's own file position, one past the opcode, kept to 32 bits. The sums below
        // use 64 bits so that they cannot overflow.
        int64_t position = static_cast<int64_t>(static_cast<uint32_t>(filePosition + i + 1));
        int32_t relative = static_cast<int32_t>(uint32_t(data[i + 1]) | uint32_t(data[i + 2]) << 8
            | uint32_t(data[i + 3]) << 16 | uint32_t(data[i + 4]) << 24);
        int64_t stored = relative;
        // Relative targets become absolute within a 16 MiB space; those that would pass its end
        // are stored as negatives, so the step can be undone. At position 0x1001, relative 0x20 is
        // stored as 0x1021 and 0xFFFFF0 as -16. Values outside both ranges stay as they are.
        if (relative >= -position && relative < space - position)
            stored = relative + position;
        else if (relative >= space - position && relative < space)
            stored = relative - space;
        uint32_t value = static_cast<uint32_t>(stored);
        for (int b = 0; b < 4; ++b)
            data[i + 1 + b] = static_cast<uint8_t>(value >> (8 * b));
        // Skips the operand, so an 0xE8 inside it is not taken for an opcode.
        i += 4;
    }
}

// Bits count from the lowest of each byte, the reverse of the order used by DefinitionWriter.
uint32_t getBits(const uint8_t* bundle, unsigned first, unsigned count)
{
    uint32_t value = 0;
    for (unsigned bit = 0; bit < count; ++bit)
        value |= uint32_t((bundle[(first + bit) / 8] >> ((first + bit) % 8)) & 1) << bit;
    return value;
}

void putBits(uint8_t* bundle, unsigned first, unsigned count, uint32_t value)
{
    for (unsigned bit = 0; bit < count; ++bit) {
        uint8_t mask = static_cast<uint8_t>(1u << ((first + bit) % 8));
        bundle[(first + bit) / 8]
            = static_cast<uint8_t>((bundle[(first + bit) / 8] & ~mask) | (((value >> bit) & 1) != 0 ? mask : 0));
    }
}

void forwardItanium(Bytes& data, uint64_t filePosition)
{
    // Indexed by the bundle's low five bits less 0x10; bit n of an entry marks slot n as one to
    // examine. Entry 4 means slot 2 alone, 6 slots 1 and 2, 7 all three.
    static constexpr uint8_t branchSlots[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
    uint32_t bundle = static_cast<uint32_t>(filePosition >> 4);
    // The addition on the left keeps short blocks from wrapping. A bundle with fewer than 22 bytes
    // from its start to the block's end is left alone.
    for (size_t offset = 0; offset + 21 < data.size(); offset += 16, ++bundle) {
        uint8_t* bytes = data.data() + offset;
        int index = (bytes[0] & 0x1F) - 0x10;
        if (index < 0)
            continue;
        for (unsigned slot = 0; slot < 3; ++slot) {
            // Five leading bits, then three slots of 41 bits, starting at 5, 46 and 87. Where the
            // four bits at 37 hold 5, the bundle number is added to the 20-bit field at 13, modulo
            // 2^20, so a subtraction restores it.
            unsigned start = slot * 41 + 5;
            if ((branchSlots[index] & (1u << slot)) != 0 && getBits(bytes, start + 37, 4) == 5)
                putBits(bytes, start + 13, 20, (getBits(bytes, start + 13, 20) + bundle) & 0xFFFFF);
        }
    }
}

// Gathers each channel's bytes together and stores previous minus current, so the decoder
// subtracts to restore. With two channels, 10 20 13 25 becomes 246 253 236 251. Zero channels give
// an empty result.
Bytes forwardDelta(const Bytes& data, uint32_t channels)
{
    Bytes out;
    for (uint32_t channel = 0; channel < channels; ++channel) {
        uint8_t last = 0;
        for (size_t i = channel; i < data.size(); i += channels) {
            out.push_back(static_cast<uint8_t>(last - data[i]));
            last = data[i];
        }
    }
    return out;
}

Bytes forwardRgb(Bytes data, uint32_t stride, uint32_t byteOffset)
{
    // The middle byte of each triple is taken off its neighbours before any prediction and stays
    // unchanged itself, so the decoder can add it back at the end.
    for (size_t i = byteOffset; i + 2 < data.size(); i += 3) {
        data[i] = static_cast<uint8_t>(data[i] - data[i + 1]);
        data[i + 2] = static_cast<uint8_t>(data[i + 2] - data[i + 1]);
    }
    Bytes out;
    for (size_t colour = 0; colour < 3; ++colour) {
        int predicted = 0;
        for (size_t i = colour; i < data.size(); i += 3) {
            if (i >= stride) {
                // The byte above is stride - 3 bytes back, so `stride` is three more than the
                // row's length in bytes. Both neighbours and `predicted`, the byte to the left,
                // are known to the decoder by this point.
                int above = data[i - stride + 3];
                int aboveLeft = data[i - stride];
                int horizontal = std::abs(above - aboveLeft);
                int vertical = std::abs(predicted - aboveLeft);
                // This is the Paeth choice of PNG: the neighbour nearest to left + above -
                // aboveLeft, with ties going to left, then above. Left 60, above 90 and aboveLeft
                // 58 give 32, 2 and 34, so above is taken.
                int diagonal = std::abs(above - aboveLeft + predicted - aboveLeft);
                if (horizontal > vertical || horizontal > diagonal)
                    predicted = vertical <= diagonal ? above : aboveLeft;
            }
            out.push_back(static_cast<uint8_t>(predicted - data[i]));
            predicted = data[i];
        }
    }
    return out;
}

// A byte read as a two's complement number, as the audio filter's differences are.
int signedByte(uint8_t byte)
{
    return byte < 128 ? byte : byte - 256;
}

Bytes forwardAudio(const Bytes& data, uint32_t channels)
{
    Bytes out;
    for (uint32_t channel = 0; channel < channels; ++channel) {
        // The predictor starts afresh for each channel, so channels do not influence each other.
        int weight[3] = {};
        int delta[3] = {};
        int lastDelta = 0;
        int lastByte = 0;
        int error[7] = {};
        unsigned count = 0;
        for (size_t i = channel; i < data.size(); i += channels) {
            // The order matters: delta[1] needs the previous delta[0], and delta[2] the previous
            // delta[1]. They hold the last difference, its change, and the change before that.
            delta[2] = delta[1];
            delta[1] = lastDelta - delta[0];
            delta[0] = lastDelta;
            // Weights count in eighths, hence the factor 8 and the shift. While they are zero, the
            // prediction is just the last byte.
            int predicted
                = ((8 * lastByte + weight[0] * delta[0] + weight[1] * delta[1] + weight[2] * delta[2]) >> 3) & 0xFF;
            int byte = data[i];
            int stored = signedByte(static_cast<uint8_t>(predicted - byte));
            out.push_back(static_cast<uint8_t>(stored));
            int scaled = stored * 8;
            // error[0] totals the error with the weights as they are; each pair after it totals
            // what one weight lower or one higher would have given.
            error[0] += std::abs(scaled);
            for (int k = 0; k < 3; ++k) {
                error[1 + 2 * k] += std::abs(scaled - delta[k]);
                error[2 + 2 * k] += std::abs(scaled + delta[k]);
            }
            lastDelta = signedByte(static_cast<uint8_t>(byte - lastByte));
            lastByte = byte;
            // Weights adapt after the first sample and then after every 32nd one. At the first,
            // the deltas are still zero and the seven totals equal, so only the totals are reset.
            if ((count++ & 0x1F) != 0)
                continue;
            int best = 0;
            for (int k = 1; k < 7; ++k)
                if (error[k] < error[best])
                    best = k;
            std::fill(std::begin(error), std::end(error), 0);
            if (best == 0)
                continue;
            // An odd index lowers the weight and an even one raises it: best = 4 raises weight[1].
            // Ties go to the lowest index. The bounds let weights run from -17 to 16, and the
            // decoder must use the same ones to stay in step.
            int& w = weight[(best - 1) / 2];
            if (best % 2 == 1) {
                if (w >= -16)
                    --w;
            } else if (w < 16) {
                ++w;
            }
        }
    }
    return out;
}

} // namespace

// The registers mean what the chosen filter makes of them: channels for Delta and Audio, stride
// and byte offset for Rgb. The other three use filePosition instead and work in place on the copy.
// The definition sent with the block must carry the same register values.
Bytes forwardFilter(Filter kind, const Bytes& block, uint64_t filePosition, uint32_t register0, uint32_t register1)
{
    Bytes data = block;
    switch (kind) {
    case Filter::E8: forwardX86(data, filePosition, false); return data;
    case Filter::E8E9: forwardX86(data, filePosition, true); return data;
    case Filter::Itanium: forwardItanium(data, filePosition); return data;
    case Filter::Delta: return forwardDelta(data, register0);
    case Filter::Rgb: return forwardRgb(data, register0, register1);
    case Filter::Audio: return forwardAudio(data, register0);
    }
    return data;
}

} // namespace rar29pack
