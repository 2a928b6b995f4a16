// How it is fast and why it is safe.
//
// Output goes into the window first, where matches copy from, and leaves it in steps: the bytes
// before the next filter's block as they come, a filter's block once it is whole and filtered. The
// decoder decodes towards a target (the file's end, the next filter's start or end, at most a step
// past what has left the window), so the bytes not yet written never exceed the window and a match
// never overwrites them; a symbol makes at most `longestSymbol` bytes, so a step ends that far
// before the window's room runs out.
//
// The bit input pads the packed data with zero bits past its end and says afterwards whether any
// were consumed. The loops therefore decode without checking the input symbol by symbol: every
// symbol that makes output brings the target closer, and the few that make none (a new table, a
// filter, a repeat with nothing to repeat) check the input themselves. Whether the data ran out is
// judged once per step, before anything of that step is written.
//
// Matches are copied 16 bytes at a time where neither end wraps around the window and the source
// lies at least 16 bytes back (or ahead, in a window that has wrapped); the bytes the last piece
// writes past the match are put back, since a match as far back as the window reaches may still
// read them. Everything else, overlapping runs and the window's edge, goes byte by byte.
#include "unrar/rar29/Rar29Decoder.h"

#include "unrar/decoding/BitInput.h"
#include "unrar/decoding/HuffmanCode.h"
#include "unrar/rar29/PpmdModel.h"
#include "unrar/rar29/Rar29Filters.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace unrar::rar29 {
namespace {

using decoding::BitInput;
using decoding::HuffmanCode;

constexpr size_t largestWindow = size_t(4) << 20;
constexpr size_t smallestWindow = size_t(64) << 10;
constexpr size_t windowSlack = 64;
constexpr uint64_t outputStep = 256 * 1024;
// The most one symbol makes: a PPMd block's long match (255 + 32); LZ's longest is 260.
constexpr unsigned longestSymbol = 287;

constexpr unsigned mainSymbols = 299;
constexpr unsigned distanceSymbols = 60;
constexpr unsigned lowDistanceSymbols = 17;
constexpr unsigned lengthSymbols = 28;
constexpr unsigned tableSize = mainSymbols + distanceSymbols + lowDistanceSymbols + lengthSymbols;
constexpr unsigned bitLengthSymbols = 20;

constexpr uint16_t endOfBlock = 256;
constexpr uint16_t filterSymbol = 257;
constexpr uint16_t repeatLast = 258;
constexpr uint16_t firstOldDistance = 259;
constexpr uint16_t firstShortDistance = 263;
constexpr uint16_t firstLongMatch = 271;
constexpr uint16_t lowDistanceRepeat = 16;
// Filters waiting for their block, and programs defined, at most: a stream of tiny definitions
// could otherwise make the lists grow with the packed size. The archiver keeps a handful.
constexpr size_t mostFilters = 8192;

struct Slot {
    uint32_t base;
    uint8_t bits;
};

constexpr std::array<Slot, lengthSymbols> lengthSlots = [] {
    std::array<Slot, lengthSymbols> slots{};
    uint32_t base = 0;
    for (unsigned i = 0; i < lengthSymbols; ++i) {
        uint8_t bits = static_cast<uint8_t>(i < 8 ? 0 : i / 4 - 1);
        slots[i] = {base, bits};
        base += 1u << bits;
    }
    return slots;
}();

// Distances: two slots per bit count up to 16 bits, then 16-bit slots up to 1 MiB and 18-bit ones up
// to the 4 MiB window.
constexpr std::array<Slot, distanceSymbols> distanceSlots = [] {
    std::array<Slot, distanceSymbols> slots{};
    uint32_t base = 0;
    for (unsigned i = 0; i < distanceSymbols; ++i) {
        uint8_t bits = static_cast<uint8_t>(i < 4 ? 0 : i < 36 ? i / 2 - 1 : i < 48 ? 16 : 18);
        slots[i] = {base, bits};
        base += 1u << bits;
    }
    return slots;
}();
static_assert(distanceSlots[59].base + (1u << 18) == largestWindow);

constexpr std::array<Slot, 8> shortDistanceSlots
    = {{{0, 2}, {4, 2}, {8, 3}, {16, 4}, {32, 5}, {64, 6}, {128, 6}, {192, 6}}};

struct FilterProgram {
    FilterKind kind;
    uint32_t lastLength = 0;
};

struct PendingFilter {
    uint64_t start;
    uint32_t length;
    FilterKind kind;
    std::array<uint32_t, 7> registers;
};

// The filter definitions' own little bit reader over the bytes the stream hands over for them,
// reading zeros past their end and remembering that it did.
class DefinitionBits {
public:
    explicit DefinitionBits(std::span<const uint8_t> bytes) : bytes_(bytes) { }

    uint32_t take(unsigned count)
    {
        uint32_t value = 0;
        for (unsigned i = 0; i < count; ++i) {
            size_t byte = bit_ / 8;
            unsigned bit = 0;
            if (byte < bytes_.size())
                bit = (bytes_[byte] >> (7 - bit_ % 8)) & 1;
            else
                overrun_ = true;
            value = value << 1 | bit;
            ++bit_;
        }
        return value;
    }

    // The machine's variable-length numbers: 4, 8 (or a negative 12), 16 or 32 bits by a 2-bit tag.
    uint32_t number()
    {
        switch (take(2)) {
        case 0: return take(4);
        case 1: {
            uint32_t value = take(8);
            if (value >= 16)
                return value;
            return 0xFFFFFF00u | value << 4 | take(4);
        }
        case 2: return take(16);
        default: return take(32);
        }
    }

    bool overrun() const { return overrun_; }

private:
    std::span<const uint8_t> bytes_;
    size_t bit_ = 0;
    bool overrun_ = false;
};

[[noreturn]] void damaged(const char* what)
{
    throw DamagedData(what);
}

} // namespace

struct Rar29Decoder::State {
    BitInput input;

    // char8_t, unlike the other byte types, aliases nothing else: the bit input's and the match
    // state's fields stay in registers across the window's stores in the decoding loops.
    std::unique_ptr<char8_t[]> window;
    size_t windowSize = 0;
    size_t mask = 0;
    uint64_t position = 0; // bytes made since reset()
    uint64_t flushed = 0;  // of those, handed to a writer (or to a filter that did)
    uint64_t fileStart = 0;
    uint64_t fileEnd = 0;
    uint64_t packedBits = 0;
    const UnpackedWriter* write = nullptr;

    HuffmanCode mainCode;
    HuffmanCode distanceCode;
    HuffmanCode lowDistanceCode;
    HuffmanCode lengthCode;
    std::array<uint8_t, tableSize> lengths{};
    std::array<uint32_t, 4> oldDistances{};
    uint32_t lastDistance = 0;
    uint32_t lastLength = 0;
    uint32_t lastLowDistance = 0;
    unsigned lowDistanceRepeats = 0;
    bool tablesRead = false;
    bool ppmBlock = false;
    PpmdModel ppmd;
    uint8_t ppmEscape = initialPpmdEscape;

    std::vector<FilterProgram> programs;
    std::deque<PendingFilter> filters;
    size_t lastProgram = 0;
    std::unique_ptr<FilterMemory> filterMemory;
    std::vector<uint8_t> definition;

    bool failed = false;

    void reset();
    void prepareWindow(uint64_t unpackedSize);
    void decodeStep();
    void decode(uint64_t target);
    void decodeLz(uint64_t target);
    void decodePpm(uint64_t target);
    uint8_t ppmByte();
    bool lzControl(unsigned symbol);
    uint32_t longDistance(unsigned symbol);
    void copyMatch(uint32_t distance, uint32_t length);
    void copyMatchSlowly(uint32_t distance, uint32_t length);
    void remember(uint32_t distance, uint32_t length);
    void readTables();
    void readLzTables();
    void readBitLengths(std::array<uint8_t, bitLengthSymbols>& bitLengths);
    void readPpmHeader();
    template <class NextByte> void readFilter(NextByte nextByte);
    void defineFilter(std::span<const uint8_t> bytes, uint8_t flags);
    void flushOutput();
    void runFilters();
    void writeWindow(uint64_t from, uint64_t to);
    void readFileEnd();
    bool readLzFileEnd();
    bool readPpmFileEnd();
};

void Rar29Decoder::State::reset()
{
    position = flushed = fileStart = fileEnd = 0;
    lengths.fill(0);
    oldDistances.fill(0);
    lastDistance = lastLength = 0;
    lastLowDistance = 0;
    lowDistanceRepeats = 0;
    tablesRead = false;
    ppmBlock = false;
    ppmEscape = initialPpmdEscape;
    programs.clear();
    filters.clear();
    lastProgram = 0;
    failed = false;
}

// The window holds what the run can reach: the whole run so far and this file while that is less
// than the format's 4 MiB, so a run of small files takes a small window. Growing keeps what was
// made, which never wrapped while the window was smaller than the format's.
void Rar29Decoder::State::prepareWindow(uint64_t unpackedSize)
{
    uint64_t reach = unpackedSize > largestWindow - std::min<uint64_t>(position, largestWindow)
        ? largestWindow
        : position + unpackedSize;
    size_t wanted = smallestWindow;
    while (wanted < reach)
        wanted *= 2;
    if (wanted <= windowSize)
        return;
    auto grown = std::make_unique<char8_t[]>(wanted + windowSlack);
    if (window && position > 0)
        std::memcpy(grown.get(), window.get(), static_cast<size_t>(position));
    window = std::move(grown);
    windowSize = wanted;
    mask = wanted - 1;
}

// One step towards the file's end: decode to the next target, then hand over what is ready.
void Rar29Decoder::State::decodeStep()
{
    uint64_t target = std::min(fileEnd, flushed + std::min<uint64_t>(outputStep, windowSize - longestSymbol));
    if (!filters.empty()) {
        const PendingFilter& next = filters.front();
        if (next.start < flushed)
            damaged("a filter's block starts before data already written");
        if (next.start > flushed) {
            target = std::min(target, next.start);
        } else {
            if (next.length > fileEnd - next.start)
                damaged("a filter's block runs past the end of the file");
            target = next.start + next.length;
        }
    }
    if (position < target)
        decode(target);
    flushOutput();
}

void Rar29Decoder::State::decode(uint64_t target)
{
    while (position < target) {
        if (ppmBlock)
            decodePpm(target);
        else
            decodeLz(target);
    }
    if (input.overrun())
        damaged("the packed data ends before the file does");
}

// Returns at the target, or when a block of the other kind begins.
void Rar29Decoder::State::decodeLz(uint64_t target)
{
    char8_t* const bytes = window.get();
    while (position < target) {
        unsigned symbol = mainCode.decode(input);
        if (symbol < 256) {
            bytes[position++ & mask] = static_cast<char8_t>(symbol);
            continue;
        }
        if (symbol >= firstLongMatch && symbol < mainSymbols) {
            const Slot& slot = lengthSlots[symbol - firstLongMatch];
            uint32_t length = slot.base + 3 + (slot.bits != 0 ? input.take(slot.bits) : 0);
            uint32_t distance = longDistance(distanceCode.decode(input));
            if (distance >= 0x2000) {
                ++length;
                if (distance >= 0x40000)
                    ++length;
            }
            remember(distance, length);
            copyMatch(distance, length);
            continue;
        }
        if (symbol >= firstShortDistance && symbol < firstLongMatch) {
            const Slot& slot = shortDistanceSlots[symbol - firstShortDistance];
            uint32_t distance = slot.base + 1 + input.take(slot.bits);
            remember(distance, 2);
            copyMatch(distance, 2);
            continue;
        }
        if (symbol >= firstOldDistance && symbol < firstShortDistance) {
            unsigned index = symbol - firstOldDistance;
            uint32_t distance = oldDistances[index];
            unsigned lengthSymbol = lengthCode.decode(input);
            if (lengthSymbol >= lengthSymbols)
                damaged("a length code the tables do not hold");
            const Slot& slot = lengthSlots[lengthSymbol];
            uint32_t length = slot.base + 2 + (slot.bits != 0 ? input.take(slot.bits) : 0);
            // The distance moves to the front of the old ones.
            for (unsigned i = index; i > 0; --i)
                oldDistances[i] = oldDistances[i - 1];
            oldDistances[0] = distance;
            lastDistance = distance;
            lastLength = length;
            copyMatch(distance, length);
            continue;
        }
        if (symbol == repeatLast) {
            if (lastLength != 0) {
                copyMatch(lastDistance, lastLength);
                continue;
            }
            if (input.overrun())
                damaged("the packed data ends before the file does");
            continue;
        }
        if (!lzControl(symbol))
            return;
    }
}

uint8_t Rar29Decoder::State::ppmByte()
{
    int byte = ppmd.decodeByte(input);
    if (byte < 0)
        damaged("PPMd data that cannot be decoded");
    return static_cast<uint8_t>(byte);
}

// Returns at the target, or when a block of the other kind begins. Every byte but the escape
// character is a literal; after the escape, the next byte says what follows.
void Rar29Decoder::State::decodePpm(uint64_t target)
{
    char8_t* const bytes = window.get();
    while (position < target) {
        uint8_t byte = ppmByte();
        if (byte != ppmEscape) {
            bytes[position++ & mask] = static_cast<char8_t>(byte);
            continue;
        }
        switch (ppmByte()) {
        case 0:
            if (input.overrun())
                damaged("the packed data ends before the file does");
            readTables();
            if (!ppmBlock)
                return;
            break;
        case 2: damaged("the packed data marks the end of the file before its size is reached");
        case 3:
            if (input.overrun())
                damaged("the packed data ends before the file does");
            readFilter([this] { return ppmByte(); });
            break;
        case 4: {
            uint32_t distance = uint32_t(ppmByte()) << 16;
            distance |= uint32_t(ppmByte()) << 8;
            distance |= ppmByte();
            uint32_t length = ppmByte() + 32u;
            copyMatch(distance + 2, length);
            break;
        }
        case 5: copyMatch(1, ppmByte() + 4u); break;
        default: bytes[position++ & mask] = static_cast<char8_t>(byte); break;
        }
    }
}

// The symbols that make no output. Returns false when the block that follows is not an LZ one.
bool Rar29Decoder::State::lzControl(unsigned symbol)
{
    if (input.overrun())
        damaged("the packed data ends before the file does");
    if (symbol == filterSymbol) {
        readFilter([this] { return static_cast<uint8_t>(input.take(8)); });
        return true;
    }
    if (symbol != endOfBlock)
        damaged("a code the tables do not hold");
    if (input.take(1) == 0)
        damaged("the packed data marks the end of the file before its size is reached");
    readTables();
    return !ppmBlock;
}

inline uint32_t Rar29Decoder::State::longDistance(unsigned symbol)
{
    if (symbol >= distanceSymbols)
        damaged("a distance code the tables do not hold");
    const Slot& slot = distanceSlots[symbol];
    uint32_t distance = slot.base + 1;
    if (slot.bits == 0)
        return distance;
    if (symbol <= 9)
        return distance + input.take(slot.bits);
    // Beyond the shortest slots the low four bits have a code of their own, which may say that
    // the last low bits repeat, for the next 16 distances.
    if (slot.bits > 4)
        distance += input.take(slot.bits - 4) << 4;
    if (lowDistanceRepeats > 0) {
        --lowDistanceRepeats;
        return distance + lastLowDistance;
    }
    unsigned low = lowDistanceCode.decode(input);
    if (low == lowDistanceRepeat) {
        lowDistanceRepeats = 15;
        return distance + lastLowDistance;
    }
    if (low > lowDistanceRepeat)
        damaged("a low distance code the tables do not hold");
    lastLowDistance = low;
    return distance + low;
}

inline void Rar29Decoder::State::remember(uint32_t distance, uint32_t length)
{
    oldDistances[3] = oldDistances[2];
    oldDistances[2] = oldDistances[1];
    oldDistances[1] = oldDistances[0];
    oldDistances[0] = distance;
    lastDistance = distance;
    lastLength = length;
}

inline void Rar29Decoder::State::copyMatch(uint32_t distance, uint32_t length)
{
    if (length > fileEnd - position)
        damaged("a match runs past the end of the file");
    // Only a repeat of an old distance before any match was made can name distance 0.
    if (distance == 0)
        damaged("a match without a distance");
    size_t to = position & mask;
    size_t from = (position - distance) & mask;
    if (distance >= 16 && distance <= position && to + length + 16 <= windowSize && from + length + 16 <= windowSize) {
        char8_t* target = window.get() + to;
        const char8_t* source = window.get() + from;
        uint8_t saved[16];
        std::memcpy(saved, target + length, 16);
        for (uint32_t i = 0; i < length; i += 16) {
            uint8_t piece[16];
            std::memcpy(piece, source + i, 16);
            std::memcpy(target + i, piece, 16);
        }
        std::memcpy(target + length, saved, 16);
        position += length;
        return;
    }
    copyMatchSlowly(distance, length);
}

// Byte by byte: runs that overlap their source, matches at the window's edge, and matches that
// reach back before the start of the stream, which read the zeros a fresh window holds (as the
// archiver's own decoders read them).
void Rar29Decoder::State::copyMatchSlowly(uint32_t distance, uint32_t length)
{
    char8_t* const bytes = window.get();
    for (uint32_t i = 0; i < length; ++i, ++position)
        bytes[position & mask] = distance <= position ? bytes[(position - distance) & mask] : char8_t{0};
}

// A block header, from a byte boundary: PPMd or LZ, and for LZ the code lengths, new or as changes
// to the last ones.
void Rar29Decoder::State::readTables()
{
    input.alignToByte();
    if (input.take(1) != 0)
        readPpmHeader();
    else
        readLzTables();
    if (input.overrun())
        damaged("the packed data ends inside a block header");
    tablesRead = true;
}

void Rar29Decoder::State::readBitLengths(std::array<uint8_t, bitLengthSymbols>& bitLengths)
{
    for (unsigned i = 0; i < bitLengthSymbols;) {
        uint8_t length = static_cast<uint8_t>(input.take(4));
        if (length != 15) {
            bitLengths[i++] = length;
            continue;
        }
        unsigned zeros = input.take(4);
        if (zeros == 0) {
            bitLengths[i++] = 15;
            continue;
        }
        for (unsigned j = 0; j < zeros + 2 && i < bitLengthSymbols; ++j)
            bitLengths[i++] = 0;
    }
}

void Rar29Decoder::State::readLzTables()
{
    ppmBlock = false;
    // The repeat of the low distance bits belongs to the table it was coded with.
    lastLowDistance = 0;
    lowDistanceRepeats = 0;
    if (input.take(1) == 0)
        lengths.fill(0);
    std::array<uint8_t, bitLengthSymbols> bitLengths{};
    readBitLengths(bitLengths);
    HuffmanCode bitLengthCode;
    if (!bitLengthCode.build(bitLengths))
        damaged("an over-subscribed bit length code");
    for (unsigned i = 0; i < tableSize;) {
        unsigned symbol = bitLengthCode.decode(input);
        if (input.overrun())
            damaged("the packed data ends inside a block header");
        if (symbol < 16) {
            lengths[i] = static_cast<uint8_t>((lengths[i] + symbol) & 0x0F);
            ++i;
        } else if (symbol < 18) {
            if (i == 0)
                damaged("a block header repeats a length before the first");
            unsigned count = symbol == 16 ? input.take(3) + 3 : input.take(7) + 11;
            for (unsigned j = 0; j < count && i < tableSize; ++j, ++i)
                lengths[i] = lengths[i - 1];
        } else if (symbol < 20) {
            unsigned count = symbol == 18 ? input.take(3) + 3 : input.take(7) + 11;
            for (unsigned j = 0; j < count && i < tableSize; ++j)
                lengths[i++] = 0;
        } else {
            damaged("a bit length code the block header does not hold");
        }
    }
    std::span<const uint8_t> all(lengths);
    if (!mainCode.build(all.subspan(0, mainSymbols)) || !distanceCode.build(all.subspan(mainSymbols, distanceSymbols))
        || !lowDistanceCode.build(all.subspan(mainSymbols + distanceSymbols, lowDistanceSymbols))
        || !lengthCode.build(all.subspan(mainSymbols + distanceSymbols + lowDistanceSymbols, lengthSymbols)))
        damaged("an over-subscribed code in a block header");
}

// A new model (of the memory and order the header gives) or the last one going on, and a new
// escape character where the header has one; the range decoder starts afresh either way.
void Rar29Decoder::State::readPpmHeader()
{
    std::optional<PpmdBlockHeader> header = readPpmdBlockHeader(input);
    if (!header)
        damaged("a PPMd block header that cannot be");
    if (header->hasEscape)
        ppmEscape = header->escape;
    if (header->newModel) {
        try {
            ppmd.restart(header->memorySize, header->maxOrder);
        } catch (const std::invalid_argument&) {
            damaged("a PPMd block header that cannot be");
        }
    } else if (!ppmd.hasModel()) {
        damaged("a PPMd block that goes on from a model never made");
    }
    ppmd.startRangeDecoder(input);
    ppmBlock = true;
}

// A filter definition, in bytes of the LZ stream or of PPMd's output: a flags byte, the
// definition's length (in the flags, or in one or two more bytes) and the definition itself.
template <class NextByte> void Rar29Decoder::State::readFilter(NextByte nextByte)
{
    uint8_t flags = nextByte();
    size_t length = (flags & 7) + 1u;
    if (length == 7) {
        length = nextByte() + 7u;
    } else if (length == 8) {
        length = size_t(nextByte()) << 8;
        length |= nextByte();
    }
    definition.resize(length);
    for (uint8_t& byte : definition)
        byte = nextByte();
    if (input.overrun())
        damaged("the packed data ends inside a filter definition");
    defineFilter(definition, flags);
}

// What a definition says: which program (a new one, or one defined before, by number), where its
// block starts (counted from the current position), how long it is, the registers it starts with
// and, for a new program, its code. Data for the program's global memory is read past: the
// standard filters use none.
void Rar29Decoder::State::defineFilter(std::span<const uint8_t> bytes, uint8_t flags)
{
    DefinitionBits bits(bytes);
    size_t number = lastProgram;
    if ((flags & 0x80) != 0) {
        uint32_t given = bits.number();
        // Number 0 starts the programs afresh, with a new first one.
        number = given == 0 ? 0 : given - 1;
        if (given == 0) {
            programs.clear();
            filters.clear();
        }
        if (number > programs.size())
            damaged("a filter names a program that was never defined");
        lastProgram = number;
    }
    bool known = number < programs.size();
    uint64_t start = position + bits.number() + ((flags & 0x40) != 0 ? 258 : 0);
    uint32_t length = (flags & 0x20) != 0 ? bits.number() : known ? programs[number].lastLength : 0;
    std::array<uint32_t, 7> registers{};
    registers[3] = FilterMemory::workSize;
    registers[4] = length;
    if ((flags & 0x10) != 0) {
        uint32_t set = bits.take(7);
        for (unsigned i = 0; i < 7; ++i)
            if ((set & (1u << i)) != 0)
                registers[i] = bits.number();
    }
    if (!known) {
        if (programs.size() >= mostFilters)
            damaged("more filter programs than a stream may define");
        uint32_t codeSize = bits.number();
        if (codeSize == 0 || codeSize > 0x10000 || codeSize > bytes.size())
            damaged("a filter program whose size cannot be");
        std::vector<uint8_t> code(codeSize);
        for (uint8_t& byte : code)
            byte = static_cast<uint8_t>(bits.take(8));
        if (bits.overrun())
            damaged("a filter definition cut short");
        programs.push_back({identifyFilterProgram(code)});
    }
    programs[number].lastLength = length;
    if ((flags & 0x08) != 0) {
        uint32_t dataSize = bits.number();
        if (dataSize > 0x2000 - 0x40)
            damaged("a filter's global data is larger than its memory");
        for (uint32_t i = 0; i < dataSize; ++i)
            bits.take(8);
    }
    if (bits.overrun())
        damaged("a filter definition cut short");
    if (registers[4] != length)
        damaged("a filter's length register differs from its block");
    // The block goes whole into the work memory. A window smaller than the format's holds the whole
    // file; the format's holds far more than the work memory.
    if (length > FilterMemory::workSize)
        damaged("a filter's block is larger than its work memory");
    if (!filters.empty() && start < filters.back().start)
        damaged("a filter's block starts before the block of the filter before it");
    if (filters.size() >= mostFilters)
        damaged("more filters waiting than a stream may have");
    filters.push_back({start, length, programs[number].kind, registers});
}

// Hands over what is ready: the bytes before the next filter's block, and that block once it is
// whole and filtered.
void Rar29Decoder::State::flushOutput()
{
    for (;;) {
        if (!filters.empty() && filters.front().start == flushed) {
            if (position < filters.front().start + filters.front().length)
                return;
            runFilters();
            continue;
        }
        uint64_t upto = std::min(position, fileEnd);
        if (!filters.empty())
            upto = std::min(upto, filters.front().start);
        if (upto > flushed) {
            writeWindow(flushed, upto);
            flushed = upto;
        }
        return;
    }
}

// The first filter's block through its filter, and through each next filter defined for the same
// block and its filtered length.
void Rar29Decoder::State::runFilters()
{
    PendingFilter filter = filters.front();
    filters.pop_front();
    if (!filterMemory)
        filterMemory = std::make_unique<FilterMemory>();
    uint8_t* memory = filterMemory->data();
    size_t from = filter.start & mask;
    size_t first = std::min<size_t>(filter.length, windowSize - from);
    std::memcpy(memory, window.get() + from, first);
    std::memcpy(memory + first, window.get(), filter.length - first);
    uint64_t filePosition = filter.start - fileStart;
    FilterMemory::Output output = filterMemory->run(filter.kind, filter.registers, filePosition);
    while (!filters.empty() && filters.front().start == filter.start && filters.front().length == output.length) {
        std::memmove(memory, memory + output.address, output.length);
        output = filterMemory->run(filters.front().kind, filters.front().registers, filePosition);
        filters.pop_front();
    }
    (*write)(std::span<const uint8_t>(memory + output.address, output.length));
    flushed = filter.start + filter.length;
}

void Rar29Decoder::State::writeWindow(uint64_t from, uint64_t to)
{
    while (from < to) {
        size_t offset = from & mask;
        size_t count = static_cast<size_t>(std::min<uint64_t>(to - from, windowSize - offset));
        (*write)(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(window.get()) + offset, count));
        from += count;
    }
}

// After the file's last byte the stream may mark the end of the file, saying whether the next file
// starts with a block header; without that mark the next LZ file goes on with the same tables. A
// new block header or a filter may come first. What lies there cannot harm this file, which is
// whole: damage there fails the next file instead.
void Rar29Decoder::State::readFileEnd()
{
    try {
        while (ppmBlock ? readPpmFileEnd() : readLzFileEnd()) { }
    } catch (const DamagedData&) {
        failed = true;
    }
}

// Returns whether a block header was read, after which the search goes on.
bool Rar29Decoder::State::readLzFileEnd()
{
    while (input.position() < packedBits) {
        unsigned symbol = mainCode.decode(input);
        if (input.overrun())
            return false;
        if (symbol == filterSymbol) {
            readFilter([this] { return static_cast<uint8_t>(input.take(8)); });
            continue;
        }
        if (symbol != endOfBlock)
            return false;
        if (input.take(1) != 0) {
            readTables();
            return true;
        }
        bool newTables = input.take(1) != 0;
        if (!input.overrun())
            tablesRead = !newTables;
        return false;
    }
    return false;
}

// A PPMd file ends with the escape character and 2, after which the next file starts with a block
// header; so does the next file of a stream that ends without it, since the range decoder cannot
// go on into another file's data.
bool Rar29Decoder::State::readPpmFileEnd()
{
    tablesRead = false;
    if (ppmByte() != ppmEscape || input.overrun())
        return false;
    switch (ppmByte()) {
    case 0:
        if (input.overrun())
            return false;
        readTables();
        return true;
    case 3:
        if (input.overrun())
            return false;
        readFilter([this] { return ppmByte(); });
        return true;
    default: return false;
    }
}

Rar29Decoder::Rar29Decoder() : state_(std::make_unique<State>())
{
}

Rar29Decoder::~Rar29Decoder() = default;
Rar29Decoder::Rar29Decoder(Rar29Decoder&&) noexcept = default;
Rar29Decoder& Rar29Decoder::operator=(Rar29Decoder&&) noexcept = default;

void Rar29Decoder::reset()
{
    state_->reset();
}

void Rar29Decoder::decodeFile(
    uint64_t packedSize, const PackedReader& read, uint64_t unpackedSize, const UnpackedWriter& write)
{
    State& s = *state_;
    if (s.failed)
        throw DamagedData("an earlier file of this stream could not be decoded");
    // An empty file has nothing to decode, and the archiver stores nothing for it.
    if (unpackedSize == 0)
        return;
    if (unpackedSize > std::numeric_limits<uint64_t>::max() - s.position)
        throw DamagedData("the file is larger than any stream can be");
    // Until the file is whole, the state is that of a file cut short: the next one cannot follow.
    s.failed = true;
    s.prepareWindow(unpackedSize);
    s.input.start([&read, left = packedSize](std::span<uint8_t> buffer) mutable -> size_t {
        size_t wanted = static_cast<size_t>(std::min<uint64_t>(buffer.size(), left));
        if (wanted == 0)
            return 0;
        size_t got = std::min(read(buffer.first(wanted)), wanted);
        left -= got;
        return got;
    });
    s.packedBits
        = packedSize > std::numeric_limits<uint64_t>::max() / 8 ? std::numeric_limits<uint64_t>::max() : packedSize * 8;
    s.write = &write;
    s.fileStart = s.flushed = s.position;
    s.fileEnd = s.position + unpackedSize;
    if (!s.tablesRead)
        s.readTables();
    while (s.flushed < s.fileEnd)
        s.decodeStep();
    s.failed = false;
    s.readFileEnd();
}

} // namespace unrar::rar29
