// How it is fast, and why it is safe.
//
// The window is one ring buffer with a few spare bytes past its end. Everything the output may
// still need lives in it: the history that matches reach into (at most the dictionary) and the
// bytes not yet handed to the writer (held back while a filter over them is incomplete). Before
// decoding a symbol the loop knows `room_`, how many bytes may be written at the write position
// without a check: the least of what the file has left, what lies before the ring's end, and what
// the ring can take without overwriting history or unwritten output. It is worked out again only
// when it falls below the longest match (4,100 bytes), so a literal costs one comparison and a
// match one comparison with `room_` and one with the history. Inside that room a match whose
// source does not wrap is copied 16 or 8 bytes at a time, running up to 15 bytes past its end:
// those bytes are either unused space or lie further back than any distance may reach, because a
// ring that wraps is made the dictionary plus the spare bytes. Everything else (the ring's end,
// the file's end, a source that wraps) goes byte by byte through the careful path.
//
// Every value the packed data gives is checked once where it enters: a distance against the
// history, a length against the room or the file's end, a filter against the file and the
// filters before it, table lengths by the prefix-code builder. Bits read past the packed data
// are zeros; running out is judged once per block and whenever the room is worked out again.
// The window grows, doubling, with what the data actually produces, up to the dictionary (plus
// the spare bytes) or the unpacked sizes of the run so far, whichever is less.
#include "unrar/rar5/Rar5Decoder.h"

#include "unrar/decoding/BitInput.h"
#include "unrar/decoding/HuffmanCode.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <utility>
#include <vector>

namespace unrar::rar5 {
namespace {

using decoding::BitInput;
using decoding::HuffmanCode;

constexpr size_t literalCodes = 306;
constexpr size_t lowDistanceCodes = 16;
constexpr size_t repeatLengthCodes = 44;
constexpr size_t bitLengthCodes = 20;
constexpr size_t mostTableLengths = literalCodes + 80 + lowDistanceCodes + repeatLengthCodes;
constexpr unsigned firstLengthSymbol = 262;

// 4,097 from the longest length code, plus 3 for a distance past 256 KiB.
constexpr size_t longestMatch = 4100;
// Past the write position, what a word-wise match copy may overwrite.
constexpr size_t spareBytes = 32;
// Output is handed on at least this often, so that it leaves while it is still in the cache.
constexpr size_t flushStep = size_t{1} << 20;
constexpr size_t writePiece = 64 * 1024;
constexpr size_t smallestWindow = 256 * 1024;
// What the archivers write at most, and what a decoder keeps pending at most.
constexpr uint32_t longestFilter = 0x400000;
constexpr size_t mostPendingFilters = 8192;

// What a distance slot stands for: the first distance, the extra bits that follow it, and the
// bonus a match that far back adds to its length (one each past 256 bytes, 8 KiB and 256 KiB,
// which are where slots 16, 26 and 36 begin). The inner loop looks these up instead of working
// them out.
struct DistanceSlot {
    uint64_t first = 0;
    uint8_t extra = 0;
    uint8_t bonus = 0;
};

constexpr std::array<DistanceSlot, 80> distanceSlots = [] {
    std::array<DistanceSlot, 80> slots{};
    for (unsigned slot = 0; slot < slots.size(); ++slot) {
        unsigned extra = slot < 4 ? 0 : slot / 2 - 1;
        uint64_t first = slot < 4 ? slot + 1 : 1 + (uint64_t{2 | (slot & 1)} << extra);
        unsigned bonus = (slot >= 16 ? 1 : 0) + (slot >= 26 ? 1 : 0) + (slot >= 36 ? 1 : 0);
        slots[slot] = {first, static_cast<uint8_t>(extra), static_cast<uint8_t>(bonus)};
    }
    return slots;
}();

enum FilterType : unsigned { DeltaFilter = 0, E8Filter = 1, E8E9Filter = 2, ArmFilter = 3 };

struct Filter {
    uint64_t start = 0; // in the run's output
    uint32_t length = 0;
    unsigned type = DeltaFilter;
    unsigned channels = 0;
};

// The window's bytes. A store through a char type may alias anything, so after each literal the
// compiler would reload the bit input's accumulator from memory; char8_t has no such licence, and
// the accumulator stays in its register. The window is only ever written as char8_t (or by memcpy).
using WindowByte = char8_t;

struct FreeBytes {
    void operator()(WindowByte* bytes) const { std::free(bytes); }
};

[[noreturn]] void damaged(const char* what)
{
    throw DamagedData(what);
}

uint32_t littleEndian32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8
        | static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void putLittleEndian32(uint8_t* bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// x86 calls and jumps whose targets the archiver made absolute, made relative again. `offset` is
// the range's position in its file.
void undoE8(std::span<uint8_t> data, uint64_t offset, bool withE9)
{
    constexpr uint32_t fileSize = 0x1000000;
    if (data.size() < 5)
        return;
    for (size_t i = 0; i < data.size() - 4;) {
        uint8_t byte = data[i++];
        if (byte != 0xE8 && !(withE9 && byte == 0xE9))
            continue;
        auto position = static_cast<uint32_t>((offset + i) % fileSize);
        uint32_t address = littleEndian32(&data[i]);
        if ((address & 0x80000000) != 0) {
            if (((address + position) & 0x80000000) == 0)
                putLittleEndian32(&data[i], address + fileSize);
        } else if (((address - fileSize) & 0x80000000) != 0) {
            putLittleEndian32(&data[i], address - position);
        }
        i += 4;
    }
}

// ARM BL instructions whose targets the archiver made absolute, made relative again.
void undoArm(std::span<uint8_t> data, uint64_t offset)
{
    for (size_t i = 0; i + 3 < data.size(); i += 4) {
        if (data[i + 3] != 0xEB)
            continue;
        uint32_t target = littleEndian32(&data[i]) & 0x00FFFFFF;
        target -= static_cast<uint32_t>((offset + i) / 4);
        putLittleEndian32(&data[i], (target & 0x00FFFFFF) | 0xEB000000);
    }
}

// Interleaved channels stored one after the other as differences, summed back and interleaved.
void undoDelta(std::span<const uint8_t> stored, std::span<uint8_t> out, unsigned channels)
{
    size_t from = 0;
    for (unsigned channel = 0; channel < channels; ++channel) {
        uint8_t previous = 0;
        for (size_t to = channel; to < out.size(); to += channels) {
            previous = static_cast<uint8_t>(previous - stored[from++]);
            out[to] = previous;
        }
    }
}

// `length` bytes from `distance` back, where both ranges lie whole in the buffer. Overlapping
// copies must repeat what they have just written, so words are moved only from at least a word
// back; the last word may run up to 15 bytes past the end.
inline void copyWithin(char8_t* to, size_t distance, size_t length)
{
    const char8_t* from = to - distance;
    if (distance >= 16) {
        // Every match is at least 2 bytes long, and most are shorter than 16.
        std::memcpy(to, from, 16);
        for (size_t i = 16; i < length; i += 16)
            std::memcpy(to + i, from + i, 16);
    } else if (distance >= 8) {
        for (size_t i = 0; i < length; i += 8)
            std::memcpy(to + i, from + i, 8);
    } else if (distance == 1) {
        std::memset(to, static_cast<uint8_t>(*from), length);
    } else {
        // The copy repeats the last `distance` bytes, so once the first multiple of the distance
        // that is at least a word has been copied byte by byte, the rest may be copied a word at a
        // time from that multiple back.
        size_t period = (8 + distance - 1) / distance * distance;
        size_t head = std::min(length, period);
        for (size_t i = 0; i < head; ++i)
            to[i] = from[i];
        for (size_t i = head; i < length; i += 8)
            std::memcpy(to + i, to + i - period, 8);
    }
}

} // namespace

WindowUnavailable::WindowUnavailable(uint64_t bytes)
    : std::runtime_error("a window of " + std::to_string(bytes) + " bytes cannot be allocated"), size(bytes)
{
}

StreamFormat streamFormat(uint64_t compressionField)
{
    StreamFormat format;
    format.version = static_cast<unsigned>(compressionField & 0x3F);
    constexpr uint64_t base = 128 * 1024;
    if (format.version == 0) {
        format.dictionarySize = base << ((compressionField >> 10) & 15);
    } else if (format.version == 1) {
        unsigned exponent = (compressionField >> 10) & 31;
        uint64_t fraction = (compressionField >> 15) & 31;
        uint64_t size = base << exponent;
        format.dictionarySize = size + size / 32 * fraction;
    } else {
        throw UnsupportedStream("compression version " + std::to_string(format.version) + " is not known");
    }
    if (format.dictionarySize > largestDictionary)
        throw UnsupportedStream(
            "a dictionary of " + std::to_string(format.dictionarySize) + " bytes is larger than 64 GiB");
    return format;
}

struct Rar5Decoder::State {
    StreamFormat format;
    bool broken = false;

    BitInput input;
    HuffmanCode bitLengths, literals, distances, lowDistances, repeatLengths;
    bool tablesRead = false;
    std::array<uint64_t, 4> repeats{};
    size_t lastLength = 0;

    // The ring: `capacity` bytes, the next one written at `pos`; `wrapped` once it went round.
    std::unique_ptr<WindowByte, FreeBytes> window;
    size_t capacity = 0;
    size_t pos = 0;
    bool wrapped = false;
    uint64_t target = 0;   // what the ring may grow to
    uint64_t runTotal = 0; // unpacked sizes of the run's files so far, this one included
    uint64_t total = 0;    // bytes the run has produced
    size_t room = 0;

    uint64_t flushed = 0; // bytes of the run handed to a writer
    uint64_t nextFlush = 0;
    uint64_t fileStart = 0;
    uint64_t fileEnd = 0;
    const UnpackedWriter* write = nullptr;
    std::deque<Filter> filters;
    uint64_t filtersEnd = 0; // where the last filter defined in this file ends
    std::vector<uint8_t> filterInput, filterOutput;

    void resetRun(StreamFormat newFormat)
    {
        format = newFormat;
        broken = false;
        tablesRead = false;
        repeats.fill(0);
        lastLength = 0;
        window.reset();
        capacity = pos = 0;
        wrapped = false;
        target = runTotal = total = flushed = 0;
        room = 0;
        filters.clear();
    }

    size_t distanceCodes() const { return format.version == 0 ? 64 : 80; }

    // --- The window ---

    bool ringing() const { return capacity == target && target < runTotal; }

    size_t indexOf(uint64_t position) const
    {
        auto back = static_cast<size_t>(total - position);
        return back <= pos ? pos - back : pos + capacity - back;
    }

    // A ring that never wrapped holds its bytes in order from the start, and grows in place where
    // the system can (realloc moves the pages of a big block instead of copying them, so the
    // window never stands twice in memory); one that wrapped is laid out in order again.
    void grow()
    {
        uint64_t wanted = std::min<uint64_t>(target, std::max<uint64_t>(uint64_t{capacity} * 2, smallestWindow));
        auto size = static_cast<size_t>(wanted);
        if (!wrapped) {
            auto* bytes = static_cast<WindowByte*>(std::realloc(window.get(), size + spareBytes));
            if (bytes == nullptr)
                throw WindowUnavailable(wanted);
            (void)window.release();
            window.reset(bytes);
            capacity = size;
            return;
        }
        auto* bytes = static_cast<WindowByte*>(std::malloc(size + spareBytes));
        if (bytes == nullptr)
            throw WindowUnavailable(wanted);
        std::memcpy(bytes, window.get() + pos, capacity - pos);
        std::memcpy(bytes + (capacity - pos), window.get(), pos);
        pos = capacity;
        wrapped = false;
        window.reset(bytes);
        capacity = size;
    }

    // What the ring takes before it would overwrite output not yet handed on.
    uint64_t ringRoom() const
    {
        uint64_t held = (total - flushed) + spareBytes;
        return capacity > held ? capacity - held : 0;
    }

    void computeRoom()
    {
        uint64_t most = std::min<uint64_t>(fileEnd - total, capacity - pos);
        if (ringing())
            most = std::min<uint64_t>(most, ringRoom());
        most = std::min<uint64_t>(most, nextFlush > total ? nextFlush - total : 0);
        room = static_cast<size_t>(most);
    }

    // Hands on what can go, grows or wraps the ring where its end is near, and works out the room.
    void refreshRoom()
    {
        if (input.overrun())
            damaged("the packed data ends before the file does");
        if (total >= nextFlush || (ringing() && ringRoom() < longestMatch)) {
            flush();
            nextFlush = total + flushStep;
        }
        if (capacity - pos < longestMatch + spareBytes && capacity < target)
            grow();
        if (pos == capacity && ringing()) {
            pos = 0;
            wrapped = true;
        }
        computeRoom();
    }

    void needRoom()
    {
        refreshRoom();
        if (room > 0)
            return;
        if (total == fileEnd)
            damaged("the packed data makes more than the file's size");
        damaged("a filter covers more data than the window holds");
    }

    void put(uint8_t byte)
    {
        window.get()[pos++] = static_cast<WindowByte>(byte);
        ++total;
        --room;
    }

    // How far back a match may reach: the dictionary, and never beyond what the ring holds (a
    // solid file that declares a larger dictionary than the run had cannot reach bytes the
    // smaller ring has already let go).
    uint64_t history() const
    {
        uint64_t held = wrapped ? capacity - spareBytes : pos;
        return std::min({total, format.dictionarySize, held});
    }

    void copyMatch(size_t length, uint64_t distance)
    {
        if (distance == 0 || distance > history())
            damaged("a match reaches back before the start of the data");
        if (length > room) {
            copySlowly(length, distance);
            return;
        }
        if (distance <= pos)
            copyWithin(window.get() + pos, static_cast<size_t>(distance), length);
        else
            copyAcrossRingStart(length, static_cast<size_t>(distance));
        pos += length;
        total += length;
        room -= length;
    }

    // A match whose source starts before the ring's start, so at its end: the bytes up to the end
    // move first (the source lies ahead of the destination, so a forward move reads each byte
    // before it is overwritten), then the rest from the ring's start, which lies pos plus that
    // piece back.
    void copyAcrossRingStart(size_t length, size_t distance)
    {
        WindowByte* const base = window.get();
        size_t from = pos + capacity - distance;
        size_t head = std::min(length, capacity - from);
        std::memmove(base + pos, base + from, head);
        if (head < length)
            copyWithin(base + pos + head, pos + head, length - head);
    }

    void copySlowly(size_t length, uint64_t distance)
    {
        for (size_t i = 0; i < length; ++i) {
            if (room == 0)
                needRoom();
            auto byte = static_cast<uint8_t>(window.get()[indexOf(total - distance)]);
            put(byte);
        }
    }

    // --- Output ---

    void writeOut(const uint8_t* bytes, size_t size)
    {
        for (size_t done = 0; done < size;) {
            size_t piece = std::min(writePiece, size - done);
            (*write)(std::span<const uint8_t>(bytes + done, piece));
            done += piece;
        }
    }

    void writeWindow(uint64_t from, uint64_t to)
    {
        while (from < to) {
            size_t index = indexOf(from);
            auto piece = static_cast<size_t>(std::min<uint64_t>(to - from, capacity - index));
            writeOut(reinterpret_cast<const uint8_t*>(window.get() + index), piece);
            from += piece;
        }
    }

    void copyOut(uint64_t from, std::vector<uint8_t>& into, size_t length)
    {
        into.resize(length);
        for (size_t done = 0; done < length;) {
            size_t index = indexOf(from + done);
            size_t piece = std::min(length - done, capacity - index);
            std::memcpy(into.data() + done, window.get() + index, piece);
            done += piece;
        }
    }

    void applyFilter(const Filter& filter)
    {
        uint64_t offset = filter.start - fileStart;
        copyOut(filter.start, filterInput, filter.length);
        std::vector<uint8_t>* result = &filterInput;
        switch (filter.type) {
        case DeltaFilter:
            filterOutput.resize(filter.length);
            undoDelta(filterInput, filterOutput, filter.channels);
            result = &filterOutput;
            break;
        case E8Filter:
        case E8E9Filter: undoE8(filterInput, offset, filter.type == E8E9Filter); break;
        default: undoArm(filterInput, offset); break;
        }
        writeOut(result->data(), result->size());
        flushed += filter.length;
    }

    // Everything produced that no incomplete filter holds back goes to the writer.
    void flush()
    {
        while (flushed < total) {
            uint64_t upTo = total;
            if (!filters.empty()) {
                const Filter& first = filters.front();
                if (flushed == first.start) {
                    if (total < first.start + first.length)
                        return;
                    applyFilter(first);
                    filters.pop_front();
                    continue;
                }
                upTo = std::min(upTo, first.start);
            }
            writeWindow(flushed, upTo);
            flushed = upTo;
        }
    }

    // --- Tables ---

    void readTables()
    {
        std::array<uint8_t, bitLengthCodes> lengthLengths{};
        for (size_t i = 0; i < bitLengthCodes;) {
            auto value = static_cast<uint8_t>(input.take(4));
            if (value != 15) {
                lengthLengths[i++] = value;
                continue;
            }
            unsigned zeros = input.take(4);
            if (zeros == 0) {
                lengthLengths[i++] = 15;
                continue;
            }
            for (unsigned k = 0; k < zeros + 2 && i < bitLengthCodes; ++k)
                lengthLengths[i++] = 0;
        }
        if (!bitLengths.build(lengthLengths))
            damaged("the code of the table lengths is over-subscribed");

        std::array<uint8_t, mostTableLengths> lengths{};
        const size_t count = literalCodes + distanceCodes() + lowDistanceCodes + repeatLengthCodes;
        for (size_t i = 0; i < count;) {
            unsigned symbol = bitLengths.decode(input);
            if (symbol < 16) {
                lengths[i++] = static_cast<uint8_t>(symbol);
                continue;
            }
            if (symbol > 19)
                damaged("a table length has no code");
            bool repeat = symbol < 18;
            if (repeat && i == 0)
                damaged("a table starts by repeating a length");
            unsigned run = (symbol & 1) == 0 ? 3 + input.take(3) : 11 + input.take(7);
            uint8_t value = repeat ? lengths[i - 1] : 0;
            for (unsigned k = 0; k < run && i < count; ++k)
                lengths[i++] = value;
        }
        buildTables(std::span<const uint8_t>(lengths.data(), count));
        tablesRead = true;
    }

    void buildTables(std::span<const uint8_t> lengths)
    {
        size_t distanceCount = distanceCodes();
        bool built = literals.build(lengths.subspan(0, literalCodes))
            && distances.build(lengths.subspan(literalCodes, distanceCount))
            && lowDistances.build(lengths.subspan(literalCodes + distanceCount, lowDistanceCodes))
            && repeatLengths.build(lengths.subspan(literalCodes + distanceCount + lowDistanceCodes, repeatLengthCodes));
        if (!built)
            damaged("a prefix code of the block is over-subscribed");
    }

    // --- Symbols ---

    // The readers take `bits`, the input itself or the inner loop's BitInput::Local.
    template <class Bits> static size_t lengthFrom(unsigned code, Bits& bits)
    {
        if (code < 8)
            return code + 2;
        unsigned extra = code / 4 - 1;
        return 2 + (size_t{4 | (code & 3)} << extra) + bits.take(extra);
    }

    template <class Bits> uint64_t readDistance(Bits& bits) { return readDistance(bits, distanceCodes()); }

    template <class Bits> uint64_t readDistance(Bits& bits, unsigned slots)
    {
        unsigned slot = distances.decode(bits);
        if (slot >= slots)
            damaged("a distance has no code");
        if (slot < 4)
            return slot + 1;
        unsigned extra = slot / 2 - 1;
        uint64_t distance = 1 + (uint64_t{2 | (slot & 1)} << extra);
        if (extra < 4)
            return distance + bits.take(extra);
        unsigned high = extra - 4;
        if (high > 16)
            distance += (uint64_t{bits.take(high - 16)} << 16 | bits.take(16)) << 4;
        else if (high > 0)
            distance += uint64_t{bits.take(high)} << 4;
        unsigned low = lowDistances.decode(bits);
        if (low >= lowDistanceCodes)
            damaged("the low bits of a distance have no code");
        return distance + low;
    }

    // readDistance() through the table, with the length bonus added to `length`. Each read asks
    // the input for no more bits than it takes next: a top-up costs more than a dozen checks, and
    // the fewer bits are left when it comes, the more it brings.
    uint64_t readDistanceFast(BitInput::Local& bits, unsigned slots, size_t& length)
    {
        unsigned slot = distances.decode(bits);
        if (slot >= slots)
            damaged("a distance has no code");
        const DistanceSlot entry = distanceSlots[slot];
        length += entry.bonus;
        uint64_t distance = entry.first;
        bits.ensure(16);
        if (entry.extra < 4) {
            distance += bits.peekAvailable(16) >> (16 - entry.extra);
            bits.consume(entry.extra);
            return distance;
        }
        unsigned high = entry.extra - 4u;
        if (high > 16) {
            distance += uint64_t{bits.take(high - 16)} << 20;
            high = 16;
            bits.ensure(16);
        }
        distance += uint64_t{bits.peekAvailable(16) >> (16 - high)} << 4;
        bits.consume(high);
        unsigned low = lowDistances.decode(bits);
        if (low >= lowDistanceCodes)
            damaged("the low bits of a distance have no code");
        return distance + low;
    }

    void readFilter()
    {
        auto number = [this] {
            unsigned bytes = input.take(2) + 1;
            uint32_t value = 0;
            for (unsigned i = 0; i < bytes; ++i)
                value |= input.take(8) << (8 * i);
            return value;
        };
        Filter filter;
        filter.start = total + number();
        filter.length = number();
        filter.type = input.take(3);
        if (filter.type == DeltaFilter)
            filter.channels = input.take(5) + 1;
        if (filter.type > ArmFilter)
            damaged("a filter of an unknown kind");
        if (filter.length < 4 || filter.length > longestFilter)
            damaged("a filter's length is out of range");
        if (filter.start < filtersEnd || filter.start + filter.length > fileEnd)
            damaged("a filter overlaps the one before it or reaches past the file's end");
        if (filters.size() == mostPendingFilters)
            damaged("too many filters are pending");
        filters.push_back(filter);
        filtersEnd = filter.start + filter.length;
    }

    static size_t farBonus(uint64_t distance)
    {
        return (distance > 0x100 ? 1 : 0) + (distance > 0x2000 ? 1 : 0) + (distance > 0x40000 ? 1 : 0);
    }

    // One symbol with every check: near the ends of the file and of the ring.
    void decodeSymbolCarefully()
    {
        unsigned symbol = literals.decode(input);
        if (symbol < 256) {
            if (room == 0)
                needRoom();
            put(static_cast<uint8_t>(symbol));
        } else if (symbol >= firstLengthSymbol) {
            newMatch(symbol);
        } else {
            otherSymbol(symbol);
        }
    }

    void newMatch(unsigned symbol)
    {
        if (symbol >= literalCodes)
            damaged("a literal or length has no code");
        size_t length = lengthFrom(symbol - firstLengthSymbol, input);
        uint64_t distance = readDistance(input);
        length += farBonus(distance);
        repeats = {distance, repeats[0], repeats[1], repeats[2]};
        lastLength = length;
        copyMatch(length, distance);
    }

    void otherSymbol(unsigned symbol)
    {
        if (symbol == 256) {
            readFilter();
        } else if (symbol == 257) {
            if (lastLength != 0)
                copyMatch(lastLength, repeats[0]);
        } else {
            repeatMatch(symbol - 258);
        }
    }

    // The inner loop: while the room holds the longest match, literals and matches whose source
    // does not wrap need no check of the room, and the write position, the room, the repeat
    // distances and the last length stay in registers (a match copy may alias any member, so kept
    // there they would be reloaded after each copy); everything else goes through the careful path
    // with the state brought up to date. Two literals are decoded per turn, so a run of literals
    // checks the room every other byte; each code asks the input only for its own bits, so that
    // the input tops up as seldom as it can.
    void decodeSymbolsFast(uint64_t endBits)
    {
        WindowByte* const base = window.get();
        const uint64_t dictionary = format.dictionarySize;
        const unsigned slots = distanceCodes();
        size_t at = pos;
        size_t left = room;
        uint64_t r0 = repeats[0], r1 = repeats[1], r2 = repeats[2], r3 = repeats[3];
        size_t last = lastLength;
        BitInput::Local bits(input);
        auto settle = [&] {
            total += at - pos;
            pos = at;
            room = left;
            repeats = {r0, r1, r2, r3};
            lastLength = last;
            bits.store();
        };
        auto resume = [&] {
            at = pos;
            left = room;
            r0 = repeats[0];
            r1 = repeats[1];
            r2 = repeats[2];
            r3 = repeats[3];
            last = lastLength;
            bits.load();
        };
        while (left > longestMatch && bits.position() < endBits) {
            unsigned symbol = literals.decode(bits);
            if (symbol < 256) {
                base[at++] = static_cast<WindowByte>(symbol);
                --left;
                if (bits.position() >= endBits)
                    break;
                symbol = literals.decode(bits);
                if (symbol < 256) {
                    base[at++] = static_cast<WindowByte>(symbol);
                    --left;
                    continue;
                }
            }
            size_t length = 0;
            uint64_t distance = 0;
            if (symbol >= firstLengthSymbol && symbol < literalCodes) {
                length = lengthFrom(symbol - firstLengthSymbol, bits);
                distance = readDistanceFast(bits, slots, length);
                r3 = r2;
                r2 = r1;
                r1 = r0;
                r0 = distance;
                last = length;
            } else if (symbol > 257 && symbol < firstLengthSymbol) {
                unsigned index = symbol - 258;
                distance = index == 0 ? r0 : index == 1 ? r1 : index == 2 ? r2 : r3;
                if (index > 2)
                    r3 = r2;
                if (index > 1)
                    r2 = r1;
                if (index > 0)
                    r1 = r0;
                r0 = distance;
                length = readRepeatLength(bits);
                last = length;
            } else {
                settle();
                if (symbol >= firstLengthSymbol)
                    damaged("a literal or length has no code");
                otherSymbol(symbol);
                resume();
                continue;
            }
            // The ring's index never runs ahead of the bytes made, so a distance within it is
            // within the history too, unless it is beyond the dictionary.
            if (distance - 1 < std::min<uint64_t>(at, dictionary)) {
                copyWithin(base + at, static_cast<size_t>(distance), length);
                at += length;
                left -= length;
                continue;
            }
            settle();
            copyMatch(length, distance);
            resume();
        }
        settle();
    }

    void decodeSymbols(uint64_t endBits)
    {
        while (input.position() < endBits) {
            if (room <= longestMatch)
                refreshRoom();
            if (room > longestMatch)
                decodeSymbolsFast(endBits);
            else
                decodeSymbolCarefully();
        }
    }

    // Moves the repeat distance `index` to the front and returns it.
    uint64_t rotateRepeats(unsigned index)
    {
        uint64_t distance = repeats[index];
        for (unsigned i = index; i > 0; --i)
            repeats[i] = repeats[i - 1];
        repeats[0] = distance;
        return distance;
    }

    template <class Bits> size_t readRepeatLength(Bits& bits)
    {
        unsigned code = repeatLengths.decode(bits);
        if (code >= repeatLengthCodes)
            damaged("a repeat length has no code");
        return lengthFrom(code, bits);
    }

    void repeatMatch(unsigned index)
    {
        uint64_t distance = rotateRepeats(index);
        size_t length = readRepeatLength(input);
        lastLength = length;
        copyMatch(length, distance);
    }

    // --- Blocks ---

    // Returns whether the block was the file's last.
    bool decodeBlock()
    {
        input.alignToByte();
        unsigned flags = input.take(8);
        unsigned check = input.take(8);
        unsigned sizeBytes = ((flags >> 3) & 3) + 1;
        if (sizeBytes == 4)
            damaged("a block header gives a 4-byte size");
        uint64_t size = 0;
        unsigned computed = 0x5A ^ flags;
        for (unsigned i = 0; i < sizeBytes; ++i) {
            unsigned byte = input.take(8);
            computed ^= byte;
            size |= uint64_t{byte} << (8 * i);
        }
        if (input.overrun())
            damaged("the packed data ends inside a block header");
        if ((computed & 0xFF) != check)
            damaged("a block header fails its check");
        const uint64_t dataStart = input.position();
        const uint64_t blockEnd = dataStart + size * 8;
        const uint64_t symbolsEnd = size == 0 ? dataStart : blockEnd - 8 + (flags & 7) + 1;
        if ((flags & 0x80) != 0)
            readTables();
        else if (!tablesRead)
            damaged("the first block has no tables");
        if (input.position() > blockEnd)
            damaged("a block's tables run past its end");
        decodeSymbols(symbolsEnd);
        if (input.overrun())
            damaged("the packed data ends before the file does");
        if (input.position() > blockEnd)
            damaged("a block's last code runs past its end");
        return (flags & 0x40) != 0;
    }

    void decodeFile(uint64_t packedSize, uint64_t unpackedSize)
    {
        const bool sizeKnown = unpackedSize != unknownSize;
        if (sizeKnown && unpackedSize > std::numeric_limits<uint64_t>::max() - total)
            damaged("the file's size does not fit the run");
        fileStart = total;
        fileEnd = sizeKnown ? total + unpackedSize : unknownSize;
        runTotal = std::max(runTotal, fileEnd);
        target = std::min<uint64_t>(runTotal, format.dictionarySize + spareBytes);
        if (target > std::numeric_limits<size_t>::max() - spareBytes)
            throw WindowUnavailable(target);
        filtersEnd = fileStart;
        filters.clear();
        nextFlush = total + flushStep;
        computeRoom();
        const uint64_t packedBits = packedSize * 8;
        while (true) {
            if (total == fileEnd && input.position() == packedBits)
                break; // the data ends exactly after a block and the file is whole
            if (decodeBlock())
                break;
        }
        if (sizeKnown && total != fileEnd)
            damaged("the packed data ends before the file does");
        flush();
        runTotal = total;
    }
};

Rar5Decoder::Rar5Decoder(StreamFormat format) : state_(std::make_unique<State>())
{
    reset(format);
}

Rar5Decoder::~Rar5Decoder() = default;
Rar5Decoder::Rar5Decoder(Rar5Decoder&&) noexcept = default;
Rar5Decoder& Rar5Decoder::operator=(Rar5Decoder&&) noexcept = default;

void Rar5Decoder::reset(StreamFormat format)
{
    if (format.version > 1 || format.dictionarySize > largestDictionary)
        throw UnsupportedStream("a compression version or dictionary this decoder does not take");
    state_->resetRun(format);
}

void Rar5Decoder::reset()
{
    state_->resetRun(state_->format);
}

void Rar5Decoder::continueWith(StreamFormat format)
{
    if (format.version > 1 || format.dictionarySize > largestDictionary)
        throw UnsupportedStream("a compression version or dictionary this decoder does not take");
    State& s = *state_;
    if (format.version != s.format.version)
        s.tablesRead = false; // the distance code changes size
    s.format.version = format.version;
    s.format.dictionarySize = std::max(s.format.dictionarySize, format.dictionarySize);
}

void Rar5Decoder::decodeFile(
    uint64_t packedSize, const PackedReader& read, uint64_t unpackedSize, const UnpackedWriter& write)
{
    State& s = *state_;
    if (s.broken)
        throw DamagedData("an earlier file of this run could not be decoded");
    // Until the file is whole, the run is that of a file cut short: the next one cannot follow.
    s.broken = true;
    uint64_t unread = packedSize;
    s.input.start([&read, &unread](std::span<uint8_t> buffer) -> size_t {
        if (unread == 0)
            return 0;
        size_t asked = static_cast<size_t>(std::min<uint64_t>(buffer.size(), unread));
        size_t got = read(buffer.first(asked));
        got = std::min(got, asked);
        unread -= got;
        return got;
    });
    s.write = &write;
    s.decodeFile(packedSize, unpackedSize);
    s.input.start(nullptr);
    s.write = nullptr;
    s.broken = false;
}

uint64_t Rar5Decoder::windowBytes() const
{
    return state_->capacity;
}

std::string decodeRar5(std::span<const uint8_t> packed, StreamFormat format, size_t unpackedSize)
{
    std::string text;
    size_t offset = 0;
    auto read = [&](std::span<uint8_t> buffer) {
        size_t count = std::min(buffer.size(), packed.size() - offset);
        std::memcpy(buffer.data(), packed.data() + offset, count);
        offset += count;
        return count;
    };
    auto write = [&](std::span<const uint8_t> bytes) { text.append(bytes.begin(), bytes.end()); };
    Rar5Decoder decoder(format);
    decoder.decodeFile(packed.size(), read, unpackedSize, write);
    return text;
}

} // namespace unrar::rar5
