#include "unrar/rar20/Rar20Decoder.h"

#include "unrar/decoding/BitInput.h"
#include "unrar/decoding/HuffmanCode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <utility>

namespace unrar::rar20 {
namespace {

using decoding::BitInput;
using decoding::HuffmanCode;

// The farthest distance the method can send is 983,040 + 65,535 + 1 bytes: exactly 1 MiB.
constexpr size_t largestWindow = size_t{1} << 20;
// A window never starts smaller: the bytes not yet written out must fit beside a full piece.
constexpr size_t smallestWindow = size_t{1} << 18;
constexpr size_t writePiece = 64 * 1024;
// A match is at most 224 + 31 + 3 + 2 bytes long; the carry past a file's end stays below this.
constexpr unsigned longestMatch = 512;

constexpr unsigned mainSymbols = 298;
constexpr unsigned distanceSymbols = 48;
constexpr unsigned lengthSymbols = 28;
constexpr unsigned lzTableSize = mainSymbols + distanceSymbols + lengthSymbols;
constexpr unsigned audioSymbols = 257;
constexpr unsigned mostChannels = 4;
constexpr unsigned tableSize = audioSymbols * mostChannels;
constexpr unsigned levelSymbols = 19;

constexpr std::array<uint8_t, lengthSymbols> lengthBases
    = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20, 24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr std::array<uint8_t, lengthSymbols> lengthBits
    = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr std::array<uint32_t, distanceSymbols> distanceBases = {0, 1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96, 128,
    192, 256, 384, 512, 768, 1024, 1536, 2048, 3072, 4096, 6144, 8192, 12288, 16384, 24576, 32768, 49152, 65536, 98304,
    131072, 196608, 262144, 327680, 393216, 458752, 524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
constexpr std::array<uint8_t, distanceSymbols> distanceBits = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8,
    8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
// Two-byte matches from close by: a distance class and its extra bits.
constexpr std::array<uint8_t, 8> shortBases = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr std::array<uint8_t, 8> shortBits = {2, 2, 3, 4, 5, 6, 6, 6};

// The low byte of `value` read as a two's complement number.
int signedByte(unsigned value)
{
    value &= 0xFF;
    return value >= 0x80 ? static_cast<int>(value) - 0x100 : static_cast<int>(value);
}

uint32_t takeBits(BitInput& input, unsigned count)
{
    return count == 0 ? 0 : input.take(count);
}

// --- The window ---

// The stream's bytes, addressed by their position from the start of the stream. Bytes before the
// start read as zeros. Positions up to `handed` belong to files already written out (or given
// up); those from there to `position` wait for the writer, and never exceed the window.
class Window {
public:
    void clear()
    {
        position_ = 0;
        handed_ = 0;
    }

    // Makes room for a stream that will reach `end`, a file's end.
    void prepare(uint64_t end)
    {
        if (bytes_ && (size_ == largestWindow || end + longestMatch <= size_))
            return;
        size_t wanted = largestWindow;
        // A fresh stream gets the room its first file needs; one that goes on, the largest.
        if (position_ == 0 && end + longestMatch < largestWindow)
            wanted = std::max(smallestWindow, std::bit_ceil(static_cast<size_t>(end + longestMatch)));
        if (bytes_ && wanted <= size_)
            return;
        auto larger = std::make_unique_for_overwrite<uint8_t[]>(wanted);
        // The stream has not wrapped the smaller window yet: its bytes keep their places.
        if (bytes_)
            std::copy_n(bytes_.get(), static_cast<size_t>(std::min<uint64_t>(position_, size_)), larger.get());
        bytes_ = std::move(larger);
        size_ = wanted;
        mask_ = wanted - 1;
    }

    uint64_t position() const { return position_; }
    uint64_t handed() const { return handed_; }

    void put(uint8_t byte) { bytes_[static_cast<size_t>(position_++) & mask_] = byte; }

    void copy(uint32_t distance, uint32_t length)
    {
        if (distance == 0)
            throw DamagedData("a match without a distance");
        size_t to = static_cast<size_t>(position_) & mask_;
        if (distance > position_) {
            copyFromBeforeStart(distance, length);
            return;
        }
        size_t from = (to - distance) & mask_;
        position_ += length;
        uint8_t* bytes = bytes_.get();
        if (from + length <= size_ && to + length <= size_) {
            if (distance >= length) {
                std::copy_n(bytes + from, length, bytes + to);
            } else if (distance == 1) {
                std::fill_n(bytes + to, length, bytes[from]);
            } else {
                // Byte by byte: the match overlaps the bytes it makes.
                for (uint32_t i = 0; i < length; ++i)
                    bytes[to + i] = bytes[from + i];
            }
            return;
        }
        for (uint32_t i = 0; i < length; ++i)
            bytes[(to + i) & mask_] = bytes[(from + i) & mask_];
    }

    // Hands the bytes from `handed` up to `end` (or as far as decoded) to the writer.
    void write(uint64_t end, const UnpackedWriter& writer)
    {
        uint64_t stop = std::min(end, position_);
        while (handed_ < stop) {
            size_t start = static_cast<size_t>(handed_) & mask_;
            size_t count = static_cast<size_t>(std::min<uint64_t>(stop - handed_, writePiece));
            count = std::min(count, size_ - start);
            // Counted first: should the writer throw, these bytes are not handed again.
            handed_ += count;
            writer(std::span<const uint8_t>(bytes_.get() + start, count));
        }
    }

    // What a file that failed leaves: its bytes not written out are given up.
    void abandon(uint64_t end) { handed_ = std::max(handed_, std::min(end, position_)); }

private:
    void copyFromBeforeStart(uint32_t distance, uint32_t length)
    {
        for (uint32_t i = 0; i < length; ++i) {
            uint8_t byte = position_ >= distance ? bytes_[static_cast<size_t>(position_ - distance) & mask_] : 0;
            put(byte);
        }
    }

    std::unique_ptr<uint8_t[]> bytes_;
    size_t size_ = 0;
    size_t mask_ = 0;
    uint64_t position_ = 0;
    uint64_t handed_ = 0;
};

// --- The multimedia mode ---

// One channel's predictor: the next byte is guessed from the last one and the last deltas (its
// own and the previous channel's), weighted; the data holds the guess's error. Every 32 bytes the
// weight whose change would have made the smallest error moves by one.
struct AudioChannel {
    std::array<int, 5> weights{};
    std::array<int, 4> deltas{};
    int lastDelta = 0;
    std::array<int, 11> errors{};
    unsigned count = 0;
    int lastByte = 0;

    uint8_t decode(int& channelDelta, unsigned symbol)
    {
        deltas[3] = deltas[2];
        deltas[2] = deltas[1];
        deltas[1] = lastDelta - deltas[0];
        deltas[0] = lastDelta;
        int sum = 8 * lastByte + weights[4] * channelDelta;
        for (unsigned i = 0; i < 4; ++i)
            sum += weights[i] * deltas[i];
        int predicted = (sum >> 3) & 0xFF;
        int byte = (predicted - static_cast<int>(symbol)) & 0xFF;

        int error = signedByte(symbol) * 8;
        errors[0] += std::abs(error);
        for (unsigned i = 0; i < 4; ++i) {
            errors[1 + 2 * i] += std::abs(error - deltas[i]);
            errors[2 + 2 * i] += std::abs(error + deltas[i]);
        }
        errors[9] += std::abs(error - channelDelta);
        errors[10] += std::abs(error + channelDelta);

        lastDelta = signedByte(static_cast<unsigned>(byte - lastByte));
        channelDelta = lastDelta;
        lastByte = byte;
        if ((++count & 0x1F) == 0)
            adapt();
        return static_cast<uint8_t>(byte);
    }

    void adapt()
    {
        unsigned best = 0;
        for (unsigned i = 1; i < errors.size(); ++i) {
            if (errors[i] < errors[best])
                best = i;
        }
        errors.fill(0);
        if (best == 0)
            return;
        int& weight = weights[(best - 1) / 2];
        if (best % 2 == 1 && weight >= -16)
            --weight;
        else if (best % 2 == 0 && weight < 16)
            ++weight;
    }
};

} // namespace

// --- The decoder ---

struct Rar20Decoder::State {
    BitInput input;
    Window window;

    // Kept from file to file of a stream.
    std::array<uint8_t, tableSize> lengths{};
    HuffmanCode mainCode;
    HuffmanCode distanceCode;
    HuffmanCode lengthCode;
    std::array<HuffmanCode, mostChannels> audioCodes;
    bool tablesDue = true; // the next symbol is a new table
    bool audio = false;
    unsigned channels = 1;
    unsigned channel = 0;
    int channelDelta = 0;
    std::array<AudioChannel, mostChannels> audioChannels{};
    uint32_t lastDistance = 0;
    uint32_t lastLength = 0;
    std::array<uint32_t, 4> recentDistances{};
    unsigned recentIndex = 0;

    void reset();
    void decode(uint64_t end);
    void readTables();
    void readLengths(const HuffmanCode& levels, unsigned count);
    void audioSymbol();
    void lzSymbol();
    void match(uint32_t distance, uint32_t length);
};

void Rar20Decoder::State::reset()
{
    window.clear();
    lengths.fill(0);
    tablesDue = true;
    audio = false;
    channels = 1;
    channel = 0;
    channelDelta = 0;
    audioChannels.fill(AudioChannel{});
    lastDistance = lastLength = 0;
    recentDistances.fill(0);
    recentIndex = 0;
}

// Symbols until the stream reaches `end`; a match may carry a few bytes past it, which begin the
// next file of the stream.
void Rar20Decoder::State::decode(uint64_t end)
{
    while (window.position() < end) {
        if (tablesDue)
            readTables();
        else if (audio)
            audioSymbol();
        else
            lzSymbol();
        if (input.overrun())
            throw DamagedData("the packed data ends before the file does");
    }
}

// A table: the mode, whether the code lengths are sent as changes of the last table's or from
// nothing, and the lengths themselves, coded by a code of 19 symbols whose own lengths come first.
void Rar20Decoder::State::readTables()
{
    bool audioTable = input.take(1) != 0;
    if (input.take(1) == 0)
        lengths.fill(0);
    unsigned count = lzTableSize;
    if (audioTable) {
        channels = input.take(2) + 1;
        count = channels * audioSymbols;
        if (channel >= channels)
            channel = 0;
    }
    std::array<uint8_t, levelSymbols> levelLengths{};
    for (uint8_t& length : levelLengths)
        length = static_cast<uint8_t>(input.take(4));
    HuffmanCode levels;
    if (!levels.build(levelLengths))
        throw DamagedData("a table's code lengths are coded by an impossible code");
    readLengths(levels, count);
    if (input.overrun())
        throw DamagedData("the packed data ends inside a table");

    audio = audioTable;
    bool built = true;
    std::span<const uint8_t> all(lengths);
    if (audio) {
        for (unsigned i = 0; i < channels; ++i)
            built = audioCodes[i].build(all.subspan(i * audioSymbols, audioSymbols)) && built;
    } else {
        built = mainCode.build(all.first(mainSymbols));
        built = distanceCode.build(all.subspan(mainSymbols, distanceSymbols)) && built;
        built = lengthCode.build(all.subspan(mainSymbols + distanceSymbols, lengthSymbols)) && built;
    }
    if (!built)
        throw DamagedData("a table holds more codes than its lengths allow");
    tablesDue = false;
}

// Symbols 0 to 15 add to the last table's length (modulo 16); 16 repeats the previous length 3 to
// 6 times, 17 and 18 give 3 to 10 and 11 to 138 zeros.
void Rar20Decoder::State::readLengths(const HuffmanCode& levels, unsigned count)
{
    for (unsigned i = 0; i < count && !input.overrun();) {
        uint16_t symbol = levels.decode(input);
        if (symbol < 16) {
            lengths[i] = static_cast<uint8_t>((lengths[i] + symbol) & 0x0F);
            ++i;
            continue;
        }
        unsigned repeat = 0;
        uint8_t length = 0;
        if (symbol == 16) {
            if (i == 0)
                throw DamagedData("a table repeats a length before the first");
            repeat = input.take(2) + 3;
            length = lengths[i - 1];
        } else if (symbol == 17) {
            repeat = input.take(3) + 3;
        } else if (symbol == 18) {
            repeat = input.take(7) + 11;
        } else {
            throw DamagedData("a table's lengths hold a code that begins no symbol");
        }
        for (; repeat > 0 && i < count; --repeat)
            lengths[i++] = length;
    }
}

void Rar20Decoder::State::audioSymbol()
{
    uint16_t symbol = audioCodes[channel].decode(input);
    if (symbol == 256) {
        tablesDue = true;
        return;
    }
    if (symbol > 256)
        throw DamagedData("a code that begins no symbol");
    window.put(audioChannels[channel].decode(channelDelta, symbol));
    if (++channel == channels)
        channel = 0;
}

void Rar20Decoder::State::lzSymbol()
{
    uint16_t symbol = mainCode.decode(input);
    if (symbol < 256) {
        window.put(static_cast<uint8_t>(symbol));
        return;
    }
    if (symbol == 256) {
        // The last match again.
        match(lastDistance, lastLength);
        return;
    }
    if (symbol < 261) {
        // One of the last four distances, with a new length.
        uint32_t distance = recentDistances[(recentIndex - (symbol - 256)) & 3];
        uint16_t lengthSymbol = lengthCode.decode(input);
        if (lengthSymbol >= lengthSymbols)
            throw DamagedData("a length code that begins no symbol");
        uint32_t length = lengthBases[lengthSymbol] + 2 + takeBits(input, lengthBits[lengthSymbol]);
        length += (distance >= 0x101) + (distance >= 0x2000) + (distance >= 0x40000);
        match(distance, length);
        return;
    }
    if (symbol < 269) {
        unsigned index = symbol - 261;
        match(shortBases[index] + 1 + takeBits(input, shortBits[index]), 2);
        return;
    }
    if (symbol == 269) {
        tablesDue = true;
        return;
    }
    if (symbol >= mainSymbols)
        throw DamagedData("a code that begins no symbol");
    unsigned index = symbol - 270;
    uint32_t length = lengthBases[index] + 3 + takeBits(input, lengthBits[index]);
    uint16_t distanceSymbol = distanceCode.decode(input);
    if (distanceSymbol >= distanceSymbols)
        throw DamagedData("a distance code that begins no symbol");
    uint32_t distance = distanceBases[distanceSymbol] + 1 + takeBits(input, distanceBits[distanceSymbol]);
    length += (distance >= 0x2000) + (distance >= 0x40000);
    match(distance, length);
}

void Rar20Decoder::State::match(uint32_t distance, uint32_t length)
{
    recentDistances[recentIndex++ & 3] = distance;
    lastDistance = distance;
    lastLength = length;
    window.copy(distance, length);
}

Rar20Decoder::Rar20Decoder() : state_(std::make_unique<State>())
{
    state_->reset();
}

Rar20Decoder::~Rar20Decoder() = default;
Rar20Decoder::Rar20Decoder(Rar20Decoder&&) noexcept = default;
Rar20Decoder& Rar20Decoder::operator=(Rar20Decoder&&) noexcept = default;

void Rar20Decoder::reset()
{
    state_->reset();
}

void Rar20Decoder::decodeFile(
    uint64_t packedSize, const PackedReader& read, uint64_t unpackedSize, const UnpackedWriter& write)
{
    State& s = *state_;
    uint64_t start = s.window.handed();
    // A stream of more than 2^63 bytes is a header's lie; its sum must not wrap.
    if (unpackedSize > (uint64_t{1} << 62) || start > (uint64_t{1} << 62))
        throw DamagedData("the file claims an impossible size");
    uint64_t end = start + unpackedSize;
    if (unpackedSize == 0)
        return;
    s.window.prepare(end);
    uint64_t left = packedSize;
    s.input.start([&read, &left](std::span<uint8_t> buffer) {
        size_t wanted = static_cast<size_t>(std::min<uint64_t>(buffer.size(), left));
        size_t got = wanted == 0 ? 0 : std::min(read(buffer.first(wanted)), wanted);
        left -= got;
        return got;
    });
    try {
        // Bytes a match of the last file carried past its end come first.
        while (s.window.position() < end) {
            uint64_t pieceEnd = std::min(end, s.window.handed() + writePiece);
            s.decode(pieceEnd);
            s.window.write(pieceEnd, write);
        }
        s.window.write(end, write);
    } catch (...) {
        s.window.abandon(end);
        throw;
    }
}

std::string decodeRar20(std::span<const uint8_t> packed, size_t unpackedSize)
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
    Rar20Decoder decoder;
    decoder.decodeFile(packed.size(), read, unpackedSize, write);
    return text;
}

} // namespace unrar::rar20
