#include "unrar/rar15/Rar15Decoder.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace unrar::rar15 {
namespace {

constexpr unsigned windowSize = 0x10000;
constexpr unsigned windowMask = windowSize - 1;
constexpr size_t inputBufferSize = 16384;

// --- Prefix codes ---

// No code of the method is longer than 12 bits, so one look-up of the next 12 bits finds any
// symbol and its length.
constexpr unsigned lookupBits = 12;

struct CodeEntry {
    uint16_t symbol = 0;
    uint8_t length = 0; // 0: no code begins with these bits
};

struct PrefixCode {
    std::array<CodeEntry, 1u << lookupBits> entries{};
    bool overlapping = false; // a code was the prefix of another
};

constexpr void addCode(PrefixCode& table, unsigned code, unsigned length, unsigned symbol)
{
    unsigned first = code << (lookupBits - length);
    unsigned last = first + (1u << (lookupBits - length));
    for (unsigned bits = first; bits < last; ++bits) {
        table.overlapping = table.overlapping || table.entries[bits].length != 0;
        table.entries[bits] = {static_cast<uint16_t>(symbol), static_cast<uint8_t>(length)};
    }
}

// Consecutive symbols that share one code length.
struct LengthRun {
    unsigned length;
    unsigned symbols;
};

// A code whose lengths never fall from one symbol to the next: the first symbol's code is all zeros
// and each next symbol's code is the previous one plus one, with zeros appended where the length
// grows.
constexpr PrefixCode canonicalCode(std::initializer_list<LengthRun> runs)
{
    PrefixCode table;
    unsigned code = 0;
    unsigned length = runs.begin()->length;
    unsigned symbol = 0;
    for (const LengthRun& run : runs) {
        code <<= run.length - length;
        length = run.length;
        for (unsigned i = 0; i < run.symbols; ++i)
            addCode(table, code++, length, symbol++);
    }
    return table;
}

// A code written out bit by bit, symbol 0's first.
constexpr PrefixCode explicitCode(std::initializer_list<std::string_view> codes)
{
    PrefixCode table;
    unsigned symbol = 0;
    for (std::string_view bits : codes) {
        unsigned code = 0;
        for (char bit : bits)
            code = code * 2 + (bit == '1' ? 1 : 0);
        addCode(table, code, static_cast<unsigned>(bits.size()), symbol++);
    }
    return table;
}

// Every bit pattern begins exactly one code, so decoding a symbol never fails: damaged data shows
// as a reserved symbol, a match past the end of the file, or packed data that runs out.
constexpr bool wellFormed(const PrefixCode& table)
{
    return !table.overlapping
        && std::all_of(table.entries.begin(), table.entries.end(), [](CodeEntry e) { return e.length != 0; });
}

// The codes of byte-table indexes, 0 to 255, plus a 257th symbol: from the flattest (for data
// whose literals are spread out) to the steepest. Literals use all five, the offsets of long
// matches the first three, flags and short-match offsets the third.
constexpr PrefixCode indexCodes[5] = {
    canonicalCode({{4, 8}, {5, 8}, {6, 8}, {7, 9}, {12, 224}}),
    canonicalCode({{5, 4}, {6, 40}, {7, 16}, {8, 16}, {9, 4}, {11, 47}, {12, 130}}),
    canonicalCode({{5, 2}, {6, 5}, {7, 46}, {8, 64}, {9, 116}, {10, 24}}),
    canonicalCode({{6, 2}, {7, 14}, {8, 202}, {9, 33}, {10, 6}}),
    canonicalCode({{8, 255}, {9, 2}}),
};
constexpr const PrefixCode& flagCode = indexCodes[2];

// The codes of match lengths, 0 to 255.
constexpr PrefixCode lengthCodes[2] = {
    canonicalCode({{2, 2}, {3, 1}, {4, 2}, {5, 2}, {6, 4}, {7, 5}, {8, 4}, {9, 4}, {10, 8}, {12, 224}}),
    canonicalCode({{3, 5}, {4, 2}, {5, 2}, {6, 4}, {7, 5}, {8, 4}, {9, 4}, {10, 8}, {11, 2}, {12, 220}}),
};

// The codes that choose the kind of a short match, by [alternate set][high selector average]. The
// plain sets have no symbol 14 (a far match).
constexpr PrefixCode selectorCodes[2][2] = {
    {
        explicitCode({"0", "101", "1101", "1110", "11110", "111110", "1111110", "11111110", "11111111", "1100", "1000",
            "10010", "100110", "100111"}),
        explicitCode({"00", "010", "011", "101", "1101", "1110", "11110", "111110", "111111", "1100", "1000", "10010",
            "100110", "100111"}),
    },
    {
        explicitCode({"0", "1010", "1101", "1110", "11110", "111110", "1111110", "11111110", "11111111", "1100", "1000",
            "10010", "100110", "100111", "1011"}),
        explicitCode({"00", "010", "011", "1010", "1101", "1110", "11110", "111110", "111111", "1100", "1000", "10010",
            "100110", "100111", "1011"}),
    },
};

static_assert(std::all_of(std::begin(indexCodes), std::end(indexCodes), wellFormed));
static_assert(std::all_of(std::begin(lengthCodes), std::end(lengthCodes), wellFormed));
static_assert(wellFormed(selectorCodes[0][0]) && wellFormed(selectorCodes[0][1]) && wellFormed(selectorCodes[1][0])
    && wellFormed(selectorCodes[1][1]));

// --- Input ---

// The packed bits, most significant bit of each byte first. Reads ahead of what it hands out,
// but never past the packed size; looking at bits past the end of the data is allowed (they read
// as zeros) so that a short last code can be found with a full look-up, taking them is not.
class BitInput {
public:
    void start(uint64_t packedSize, const PackedReader& reader)
    {
        read_ = &reader;
        unread_ = packedSize;
        bufferPosition_ = bufferEnd_ = 0;
        sourceEnded_ = false;
        held_ = 0;
        heldCount_ = 0;
        paddingCount_ = 0;
    }

    // The next `count` bits (1 to 16), without taking them.
    unsigned peek(unsigned count)
    {
        if (heldCount_ < count)
            refill();
        return static_cast<unsigned>(held_ >> (64 - count));
    }

    void skip(unsigned count)
    {
        if (count > heldCount_ - paddingCount_)
            throw DamagedData("the packed data ends before the file does");
        held_ <<= count;
        heldCount_ -= count;
    }

    unsigned take(unsigned count)
    {
        unsigned bits = peek(count);
        skip(count);
        return bits;
    }

    unsigned symbol(const PrefixCode& code)
    {
        CodeEntry entry = code.entries[peek(lookupBits)];
        skip(entry.length);
        return entry.symbol;
    }

private:
    // Tops the held bits up to more than 56; past the end of the data, with zero bits that are
    // counted as padding (they are always the last ones held).
    void refill()
    {
        while (heldCount_ <= 56) {
            uint64_t byte = 0;
            if (bufferPosition_ < bufferEnd_ || fillBuffer())
                byte = buffer_[bufferPosition_++];
            else
                paddingCount_ += 8;
            held_ |= byte << (56 - heldCount_);
            heldCount_ += 8;
        }
    }

    bool fillBuffer()
    {
        if (sourceEnded_ || unread_ == 0)
            return false;
        size_t wanted = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), unread_));
        size_t got = std::min((*read_)(std::span<uint8_t>(buffer_.data(), wanted)), wanted);
        // A source that ends early ends the data there: nothing it hands out later would follow on.
        sourceEnded_ = got == 0;
        unread_ -= got;
        bufferPosition_ = 0;
        bufferEnd_ = got;
        return got != 0;
    }

    const PackedReader* read_ = nullptr;
    uint64_t unread_ = 0; // packed bytes not yet asked of the source
    std::array<uint8_t, inputBufferSize> buffer_{};
    size_t bufferPosition_ = 0;
    size_t bufferEnd_ = 0;
    bool sourceEnded_ = false;
    uint64_t held_ = 0; // the next bit is the top one
    unsigned heldCount_ = 0;
    unsigned paddingCount_ = 0;
};

// --- Output ---

// The last 64 KiB unpacked, which matches copy from, and the current file's bytes not yet handed
// to the writer. Those never exceed the window: they are written whenever the window wraps.
class Window {
public:
    void clear()
    {
        bytes_.fill(0);
        position_ = 0;
    }

    void startFile(uint64_t size, const UnpackedWriter& writer)
    {
        write_ = &writer;
        left_ = size;
        pendingStart_ = position_;
    }

    uint64_t bytesLeft() const { return left_; }

    // The caller has checked that the file needs another byte.
    void put(uint8_t byte)
    {
        bytes_[position_++] = byte;
        --left_;
        if (position_ == windowSize) {
            flush();
            position_ = 0;
            pendingStart_ = 0;
        }
    }

    // Copies `length` bytes from `distance` back; a distance past what this stream unpacked reads
    // the zeros the window started with.
    void copy(unsigned distance, unsigned length)
    {
        if (length > left_)
            throw DamagedData("a match runs past the end of the file");
        for (unsigned i = 0; i < length; ++i)
            put(bytes_[(position_ - distance) & windowMask]);
    }

    void flush()
    {
        if (position_ > pendingStart_)
            (*write_)(std::span<const uint8_t>(bytes_.data() + pendingStart_, position_ - pendingStart_));
        pendingStart_ = position_;
    }

private:
    std::array<uint8_t, windowSize> bytes_{};
    unsigned position_ = 0;
    unsigned pendingStart_ = 0;
    uint64_t left_ = 0;
    const UnpackedWriter* write_ = nullptr;
};

// --- Adaptive tables ---

// The 256 byte values in an order that adapts: each time a value is taken it moves to the front of
// the values taken as often as it was, so the values taken most keep the smallest indexes and so
// the shortest codes. Each entry holds its value (high byte) and how often it was taken (low byte).
class AdaptiveTable {
public:
    template <class ValueAt> void fill(ValueAt valueAt)
    {
        for (unsigned index = 0; index < 256; ++index)
            entries_[index] = static_cast<uint16_t>(valueAt(index) << 8);
        takenMore_.fill(0);
    }

    // The value at `index` (below 256). Once its count would reach `countLimit`, all the counts
    // are first brought down to 7 to 0 by position, which keeps their order.
    uint8_t take(unsigned index, unsigned countLimit)
    {
        uint16_t entry = entries_[index];
        if ((entry & 0xFF) >= countLimit) {
            rescale();
            entry = entries_[index];
        }
        // The entries taken more often than this one come first, so the slot it swaps with lies
        // at or before `index`.
        unsigned slot = takenMore_[entry & 0xFF]++;
        entries_[index] = entries_[slot];
        entries_[slot] = static_cast<uint16_t>(entry + 1);
        return static_cast<uint8_t>(entry >> 8);
    }

    void rescale()
    {
        for (unsigned position = 0; position < 256; ++position)
            entries_[position] = static_cast<uint16_t>((entries_[position] & 0xFF00) | (7 - position / 32));
        takenMore_.fill(0);
        for (unsigned count = 0; count < 7; ++count)
            takenMore_[count] = static_cast<uint16_t>((7 - count) * 32);
    }

private:
    std::array<uint16_t, 256> entries_{};
    // [n]: how many entries were taken more than n times, which is where the first one taken
    // n times stands.
    std::array<uint16_t, 256> takenMore_{};
};

} // namespace

// --- The decoder ---

struct Rar15Decoder::State {
    BitInput input;
    Window window;

    AdaptiveTable flags;
    AdaptiveTable literals;
    AdaptiveTable offsets;
    std::array<uint8_t, 256> nearDistances{}; // moves a distance one place forward when used

    // Reset at the start of each file.
    unsigned flagByte = 0;
    unsigned flagBitsLeft = 0;
    bool literalRun = false; // every symbol is a literal, symbol 0 an escape
    unsigned lastMatchRepeats = 0;

    // Kept from file to file.
    unsigned literalWeight = 0;
    unsigned matchWeight = 0;
    unsigned literalsInARow = 0;
    unsigned literalAverage = 0;
    unsigned selectorAverage = 0;
    unsigned lengthAverage = 0;
    unsigned offsetIndexAverage = 0;
    unsigned shortNearMatchScore = 0;
    unsigned farDistance = 0; // long matches this far get one more byte
    bool alternateSelectors = false;
    unsigned lastDistance = 0;
    unsigned lastLength = 0;
    std::array<unsigned, 4> recentDistances{};
    unsigned recentIndex = 0;

    bool failed = false;

    void reset();
    void startFile();
    void step();
    bool nextFlag();
    void literal();
    void literalRunEscape();
    void longMatch();
    unsigned longMatchLength();
    void shortMatch();
    void nearMatch(unsigned selector);
    void recentMatch(unsigned back);
    void farMatch();
    void remember(unsigned distance, unsigned length);
    const PrefixCode& literalCode() const;
    const PrefixCode& offsetCode() const;
};

void Rar15Decoder::State::reset()
{
    window.clear();
    flags.fill([](unsigned index) { return (256 - index) & 0xFF; });
    literals.fill([](unsigned index) { return index; });
    offsets.fill([](unsigned index) { return index; });
    offsets.rescale();
    for (unsigned i = 0; i < 256; ++i)
        nearDistances[i] = static_cast<uint8_t>(i);

    literalWeight = matchWeight = 0x80;
    literalsInARow = 0;
    literalAverage = 0x3500;
    selectorAverage = 0;
    lengthAverage = 0;
    offsetIndexAverage = 0;
    shortNearMatchScore = 0;
    farDistance = 0x2001;
    alternateSelectors = false;
    lastDistance = lastLength = 0;
    recentDistances.fill(0);
    recentIndex = 0;
    failed = false;
}

void Rar15Decoder::State::startFile()
{
    flagBitsLeft = 0;
    literalRun = false;
    lastMatchRepeats = 0;
}

// One symbol: a literal, a match, or a change of mode. Each takes at least one bit.
void Rar15Decoder::State::step()
{
    if (literalRun) {
        literal();
        return;
    }
    // One flag bit says "what the weights expect", a second "the other one", two zeros a short
    // match.
    bool matchExpected = matchWeight > literalWeight;
    if (nextFlag())
        matchExpected ? longMatch() : literal();
    else if (nextFlag())
        matchExpected ? literal() : longMatch();
    else
        shortMatch();
}

bool Rar15Decoder::State::nextFlag()
{
    if (flagBitsLeft == 0) {
        unsigned index = input.symbol(flagCode);
        if (index > 255)
            throw DamagedData("a reserved flag code");
        flagByte = flags.take(index, 0xFF);
        flagBitsLeft = 8;
    }
    --flagBitsLeft;
    return ((flagByte >> flagBitsLeft) & 1) != 0;
}

const PrefixCode& Rar15Decoder::State::literalCode() const
{
    if (literalAverage < 0xE00)
        return indexCodes[0];
    if (literalAverage < 0x3600)
        return indexCodes[1];
    if (literalAverage < 0x5E00)
        return indexCodes[2];
    if (literalAverage < 0x7600)
        return indexCodes[3];
    return indexCodes[4];
}

const PrefixCode& Rar15Decoder::State::offsetCode() const
{
    if (offsetIndexAverage < 0x700)
        return indexCodes[0];
    if (offsetIndexAverage < 0x2900)
        return indexCodes[1];
    return indexCodes[2];
}

void Rar15Decoder::State::literal()
{
    unsigned index = input.symbol(literalCode());
    if (literalRun) {
        if (index == 0) {
            literalRunEscape();
            return;
        }
        --index;
    } else {
        // Outside a literal run only 256 symbols are meant; the 257th stands for the first.
        index &= 0xFF;
        // A long enough run of literals, once a flag byte is used up, switches to a literal run.
        if (literalsInARow++ >= 16 && flagBitsLeft == 0)
            literalRun = true;
    }
    literalAverage += index;
    literalAverage -= literalAverage >> 8;
    literalWeight += 16;
    if (literalWeight > 0xFF) {
        literalWeight = 0x90;
        matchWeight >>= 1;
    }
    window.put(literals.take(index, 0xA1));
}

// In a literal run, symbol 0 ends the run or makes a match of 3 or 4 bytes.
void Rar15Decoder::State::literalRunEscape()
{
    if (input.take(1) != 0) {
        literalRun = false;
        literalsInARow = 0;
        return;
    }
    unsigned length = input.take(1) != 0 ? 4 : 3;
    unsigned distance = input.symbol(indexCodes[2]) << 5;
    distance |= input.take(5);
    window.copy(distance, length);
}

void Rar15Decoder::State::longMatch()
{
    literalsInARow = 0;
    matchWeight += 16;
    if (matchWeight > 0xFF) {
        matchWeight = 0x90;
        literalWeight >>= 1;
    }

    unsigned lengthSymbol = longMatchLength();
    unsigned index = input.symbol(offsetCode());
    if (index > 255)
        throw DamagedData("a reserved offset code");
    unsigned distance = static_cast<unsigned>(offsets.take(index, 0xFF)) << 7;
    distance |= input.take(7);

    // Near matches must be long to be worth a long match, far ones a little longer.
    unsigned length = lengthSymbol + 3;
    if (distance >= farDistance)
        ++length;
    if (distance <= 256)
        length += 8;

    unsigned previousFarDistance = farDistance;
    bool farMatchesRare = shortNearMatchScore > 0xB0 || (literalAverage >= 0x2A00 && lengthAverage < 0x40);
    farDistance = farMatchesRare ? 0x7F00 : 0x2001;
    lengthAverage += lengthSymbol;
    lengthAverage -= lengthAverage >> 5;
    offsetIndexAverage += index;
    offsetIndexAverage -= offsetIndexAverage >> 8;
    if (lengthSymbol == 0 && distance <= previousFarDistance) {
        ++shortNearMatchScore;
        shortNearMatchScore -= shortNearMatchScore >> 8;
    } else if (lengthSymbol != 1 && lengthSymbol != 4 && shortNearMatchScore > 0) {
        --shortNearMatchScore;
    }

    remember(distance, length);
    window.copy(distance, length);
}

// While lengths have been short, a length is written as up to 8 zero bits and a one (or 8 zeros
// and the length in 8 bits); once they grow, with one of the length codes.
unsigned Rar15Decoder::State::longMatchLength()
{
    if (lengthAverage >= 122)
        return input.symbol(lengthCodes[1]);
    if (lengthAverage >= 64)
        return input.symbol(lengthCodes[0]);
    unsigned zeros = 0;
    while (zeros < 8 && input.take(1) == 0)
        ++zeros;
    return zeros == 8 ? input.take(8) : zeros;
}

void Rar15Decoder::State::shortMatch()
{
    literalsInARow = 0;
    // After two repeats of the last match, one bit says whether a third follows.
    if (lastMatchRepeats == 2) {
        if (input.take(1) != 0) {
            window.copy(lastDistance, lastLength);
            return;
        }
        lastMatchRepeats = 0;
    }
    unsigned selector = input.symbol(selectorCodes[alternateSelectors][selectorAverage >= 37]);
    if (selector < 9) {
        nearMatch(selector);
    } else if (selector == 9) {
        ++lastMatchRepeats;
        window.copy(lastDistance, lastLength);
    } else if (selector < 14) {
        recentMatch(selector - 9);
    } else {
        farMatch();
    }
}

// 2 to 10 bytes from at most 256 back.
void Rar15Decoder::State::nearMatch(unsigned selector)
{
    lastMatchRepeats = 0;
    selectorAverage += selector;
    selectorAverage -= selectorAverage >> 4;
    // As outside a literal run, the 257th symbol stands for the first.
    unsigned index = input.symbol(indexCodes[2]) & 0xFF;
    unsigned distance = nearDistances[index] + 1u;
    if (index > 0)
        std::swap(nearDistances[index], nearDistances[index - 1]);
    unsigned length = selector + 2;
    remember(distance, length);
    window.copy(distance, length);
}

// The distance of one of the last four matches, `back` (1 to 4) places back, with a new length.
// The longest length on the last distance is no match but switches the selector codes.
void Rar15Decoder::State::recentMatch(unsigned back)
{
    lastMatchRepeats = 0;
    unsigned distance = recentDistances[(recentIndex - back) & 3];
    unsigned length = input.symbol(lengthCodes[0]) + 2;
    if (length == 0x101 && back == 1) {
        alternateSelectors = !alternateSelectors;
        return;
    }
    if (distance > 256)
        ++length;
    if (distance >= farDistance)
        ++length;
    remember(distance, length);
    window.copy(distance, length);
}

// 5 to 260 bytes from 32 to 64 KiB back; it is repeatable but does not join the recent distances.
void Rar15Decoder::State::farMatch()
{
    lastMatchRepeats = 0;
    unsigned length = input.symbol(lengthCodes[1]) + 5;
    unsigned distance = input.take(15) + 0x8000;
    lastDistance = distance;
    lastLength = length;
    window.copy(distance, length);
}

void Rar15Decoder::State::remember(unsigned distance, unsigned length)
{
    recentDistances[recentIndex++ & 3] = distance;
    lastDistance = distance;
    lastLength = length;
}

Rar15Decoder::Rar15Decoder() : state_(std::make_unique<State>())
{
    state_->reset();
}

Rar15Decoder::~Rar15Decoder() = default;
Rar15Decoder::Rar15Decoder(Rar15Decoder&&) noexcept = default;
Rar15Decoder& Rar15Decoder::operator=(Rar15Decoder&&) noexcept = default;

void Rar15Decoder::reset()
{
    state_->reset();
}

void Rar15Decoder::decodeFile(
    uint64_t packedSize, const PackedReader& read, uint64_t unpackedSize, const UnpackedWriter& write)
{
    State& s = *state_;
    if (s.failed)
        throw DamagedData("an earlier file of this stream could not be decoded");
    // Until the file is whole, the state is that of a file cut short: the next one cannot follow.
    s.failed = true;
    s.input.start(packedSize, read);
    s.window.startFile(unpackedSize, write);
    s.startFile();
    while (s.window.bytesLeft() > 0)
        s.step();
    s.window.flush();
    s.failed = false;
}

std::string decodeRar15(std::span<const uint8_t> packed, size_t unpackedSize)
{
    std::string text;
    size_t offset = 0;
    auto read = [&](std::span<uint8_t> buffer) {
        size_t count = std::min(buffer.size(), packed.size() - offset);
        std::copy_n(packed.begin() + static_cast<std::ptrdiff_t>(offset), count, buffer.begin());
        offset += count;
        return count;
    };
    auto write = [&](std::span<const uint8_t> bytes) { text.append(bytes.begin(), bytes.end()); };
    Rar15Decoder decoder;
    decoder.decodeFile(packed.size(), read, unpackedSize, write);
    return text;
}

} // namespace unrar::rar15
