/*
 * Compresses bytes into RAR 2.0 packed streams, as LZ matches or as predicted multimedia bytes.
 * compressFile appends a file to the history and hands each segment to lzSegment or audioSegment.
 * Both work out their symbols first, so that codeLengths can build a table from the counts, then
 * end the running block, send the table and write the symbols through BitWriter. State lasts from
 * file to file and mirrors what the decoder holds at the same point, so data must be coded in
 * stream order.
 */
#include "tests/support/Rar20Compressor.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <queue>
#include <stdexcept>
#include <unordered_map>

namespace rar20test {
namespace {

constexpr unsigned mainSymbols = 298;
constexpr unsigned distanceSymbols = 48;
constexpr unsigned lengthSymbols = 28;
constexpr unsigned audioSymbols = 257;
constexpr unsigned tableSize = audioSymbols * 4;
constexpr size_t windowSize = size_t{1} << 20;

constexpr unsigned lengthBases[lengthSymbols]
    = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20, 24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr unsigned lengthBits[lengthSymbols]
    = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr unsigned distanceBits[distanceSymbols] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9,
    10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
constexpr unsigned shortBases[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr unsigned shortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// The low byte of `value` read as a two's complement number.
int signedByte(unsigned value)
{
    value &= 0xFF;
    return value >= 0x80 ? static_cast<int>(value) - 0x100 : static_cast<int>(value);
}

// Each symbol spans 2^bits values, so its base is the sum of the spans before it: 4 for symbol 4,
// 6 for symbol 5, 8 for symbol 6. The 48 spans add up to 2^20, the window size.
unsigned distanceBase(unsigned symbol)
{
    unsigned base = 0;
    for (unsigned i = 0; i < symbol; ++i)
        base += 1u << distanceBits[i];
    return base;
}

class BitWriter {
public:
    // Writes the low `count` bits, highest first, so 5 in 3 bits goes out as 1, 0, 1. A count of
    // zero writes nothing, which lets callers put extra bits without asking whether there are
    // some.
    void put(uint32_t value, unsigned count)
    {
        for (unsigned i = count; i-- > 0;) {
            current_ = static_cast<uint8_t>(current_ << 1 | ((value >> i) & 1));
            if (++used_ == 8) {
                bytes_.push_back(static_cast<char>(current_));
                current_ = 0;
                used_ = 0;
            }
        }
    }
    std::string finish()
    {
        if (used_ > 0)
            put(0, 8 - used_);
        return std::move(bytes_);
    }

private:
    std::string bytes_;
    uint8_t current_ = 0;
    unsigned used_ = 0;
};

// Code lengths of at most 15 bits for the frequencies (0: no code), at least two codes.
std::vector<uint8_t> codeLengths(std::vector<uint32_t> frequencies)
{
    size_t used
        = static_cast<size_t>(std::count_if(frequencies.begin(), frequencies.end(), [](uint32_t f) { return f; }));
    // A lone symbol would be the root of its tree, at depth 0, and so look like one without a
    // code. The lowest unused symbols fill in: with no distances to code, symbols 0 and 1 get one
    // bit each.
    for (size_t i = 0; used < 2 && i < frequencies.size(); ++i) {
        if (frequencies[i] == 0) {
            frequencies[i] = 1;
            ++used;
        }
    }
    // Joins the two lightest nodes until one is left, the root. Leaves keep their symbol's index
    // and joined nodes are numbered after them, so a symbol's length is the number of steps up
    // `parent` to -1.
    for (;;) {
        struct Node {
            uint64_t weight;
            int index;
        };
        auto heavier = [](const Node& a, const Node& b) { return a.weight > b.weight; };
        std::priority_queue<Node, std::vector<Node>, decltype(heavier)> queue(heavier);
        std::vector<int> parent;
        for (size_t i = 0; i < frequencies.size(); ++i) {
            parent.push_back(-1);
            if (frequencies[i] != 0)
                queue.push({frequencies[i], static_cast<int>(i)});
        }
        while (queue.size() > 1) {
            Node a = queue.top();
            queue.pop();
            Node b = queue.top();
            queue.pop();
            int joined = static_cast<int>(parent.size());
            parent.push_back(-1);
            parent[static_cast<size_t>(a.index)] = joined;
            parent[static_cast<size_t>(b.index)] = joined;
            queue.push({a.weight + b.weight, joined});
        }
        std::vector<uint8_t> lengths(frequencies.size(), 0);
        unsigned longest = 0;
        for (size_t i = 0; i < frequencies.size(); ++i) {
            if (frequencies[i] == 0)
                continue;
            unsigned depth = 0;
            for (int node = static_cast<int>(i); parent[static_cast<size_t>(node)] != -1;
                 node = parent[static_cast<size_t>(node)])
                ++depth;
            lengths[i] = static_cast<uint8_t>(depth);
            longest = std::max(longest, depth);
        }
        if (longest <= 15)
            return lengths;
        // Too deep a tree is built again from halved counts, which evens out the weights: 100
        // becomes 51 and 3 becomes 1. The `| 1` keeps a used symbol from dropping to zero and
        // losing its code.
        for (uint32_t& f : frequencies)
            f = f == 0 ? 0 : (f >> 1) | 1;
    }
}

// Canonical codes for the lengths: by length, then by symbol, as the decoder hands them out.
struct Code {
    std::vector<uint8_t> lengths;
    std::vector<uint32_t> codes;

    explicit Code(std::vector<uint8_t> symbolLengths) : lengths(std::move(symbolLengths)), codes(lengths.size())
    {
        // Codes of one length are consecutive, and the shift carries on to the next length.
        // Lengths 2, 1, 2 give symbol 1 the code 0, then symbols 0 and 2 the codes 10 and 11.
        uint32_t code = 0;
        for (unsigned length = 1; length <= 15; ++length) {
            for (size_t symbol = 0; symbol < lengths.size(); ++symbol) {
                if (lengths[symbol] == length)
                    codes[symbol] = code++;
            }
            code <<= 1;
        }
    }
    void put(BitWriter& out, unsigned symbol) const
    {
        // Can happen when a file goes on under an earlier table, which was made from other data's
        // counts. A table made with everySymbol gives every symbol a code and rules it out.
        if (symbol >= lengths.size() || lengths[symbol] == 0)
            throw std::runtime_error("rar20 compressor: a symbol the table gives no code");
        out.put(codes[symbol], lengths[symbol]);
    }
};

// One channel's adaptive predictor. predict and learn take turns, once each per byte: learn scores
// the deltas that predict has just set, and the next prediction starts from the byte learn has
// stored.
struct Audio {
    int weights[5] = {};
    int deltas[4] = {};
    int lastDelta = 0;
    int errors[11] = {};
    unsigned count = 0;
    int lastByte = 0;

    int predict(int channelDelta)
    {
        // The order matters: deltas[1] is the change between the last two deltas and needs
        // deltas[0] before it is overwritten.
        deltas[3] = deltas[2];
        deltas[2] = deltas[1];
        deltas[1] = lastDelta - deltas[0];
        deltas[0] = lastDelta;
        int sum = 8 * lastByte + weights[4] * channelDelta;
        for (int i = 0; i < 4; ++i)
            sum += weights[i] * deltas[i];
        return (sum >> 3) & 0xFF;
    }
    void learn(int& channelDelta, unsigned symbol, int byte)
    {
        // `symbol` is the prediction minus the byte, scaled by 8 like the sum in predict. Lowering
        // weight i by one would have taken deltas[i] off that sum and raising it would have added
        // it, so each pair of errors adds up how far off those two choices would have been.
        int error = signedByte(symbol) * 8;
        errors[0] += std::abs(error);
        for (int i = 0; i < 4; ++i) {
            errors[1 + 2 * i] += std::abs(error - deltas[i]);
            errors[2 + 2 * i] += std::abs(error + deltas[i]);
        }
        errors[9] += std::abs(error - channelDelta);
        errors[10] += std::abs(error + channelDelta);
        lastDelta = signedByte(static_cast<unsigned>(byte - lastByte));
        channelDelta = lastDelta;
        lastByte = byte;
        // The weights are looked at once in 32 bytes of the channel. Ties go to the lowest index,
        // so they stay as they are unless a change would have been strictly better.
        if ((++count & 0x1F) != 0)
            return;
        int best = 0;
        for (int i = 1; i < 11; ++i)
            if (errors[i] < errors[best])
                best = i;
        std::fill(std::begin(errors), std::end(errors), 0);
        if (best == 0)
            return;
        // Index 4 stands for raising weights[1], index 9 for lowering weights[4]. The tests keep a
        // weight within -17 to 16.
        int& weight = weights[(best - 1) / 2];
        if (best % 2 == 1 && weight >= -16)
            --weight;
        else if (best % 2 == 0 && weight < 16)
            ++weight;
    }
};

// One LZ symbol with what follows it.
struct Token {
    unsigned symbol = 0;
    unsigned lengthSymbol = 0, lengthExtra = 0, lengthExtraBits = 0;       // recent and long matches
    unsigned distanceSymbol = 0, distanceExtra = 0, distanceExtraBits = 0; // long matches
    unsigned shortExtra = 0, shortExtraBits = 0;
    bool hasLength = false, hasDistance = false;
};

// Takes the largest base not above `value`: 11 gives symbol 9, base 10, with 1 in its one extra
// bit. The top symbol reaches 224 + 31, so `value` must be at most 255.
void lengthCode(unsigned value, Token& token)
{
    unsigned symbol = lengthSymbols - 1;
    while (lengthBases[symbol] > value)
        --symbol;
    token.hasLength = true;
    token.lengthSymbol = symbol;
    token.lengthExtra = value - lengthBases[symbol];
    token.lengthExtraBits = lengthBits[symbol];
}

} // namespace

struct Rar20Compressor::State {
    std::string history; // every byte of the stream so far
    std::unordered_map<uint32_t, std::vector<size_t>> positions;
    uint8_t lengths[tableSize] = {};
    bool tablesDue = true;
    bool audio = false;
    unsigned channels = 1;
    unsigned channel = 0;
    int channelDelta = 0;
    Audio audioChannels[4];
    unsigned lastDistance = 0, lastLength = 0;
    unsigned recent[4] = {};
    unsigned recentIndex = 0;
    std::vector<Code> codes; // main, distance, length; or one per channel

    void remember(unsigned distance, unsigned length)
    {
        // A ring of the last four distances, with the newest at recentIndex - 1; a distance used
        // again is entered again.
        recent[recentIndex++ & 3] = distance;
        lastDistance = distance;
        lastLength = length;
    }

    uint32_t hashAt(size_t at) const
    {
        return static_cast<uint8_t>(history[at]) | static_cast<uint8_t>(history[at + 1]) << 8
            | static_cast<uint32_t>(static_cast<uint8_t>(history[at + 2])) << 16;
    }
    void index(size_t at)
    {
        if (at + 3 <= history.size())
            positions[hashAt(at)].push_back(at);
    }

    void findMatch(size_t at, size_t end, unsigned& bestLength, unsigned& bestDistance) const;
    Token token(size_t at, size_t end, bool matches, unsigned& advance);
    void writeTable(
        BitWriter& out, const std::vector<uint8_t>& wanted, bool audioTable, unsigned tableChannels, bool keep);
    void lzSegment(BitWriter& out, size_t from, size_t to, const Segment& segment, bool table, bool matches);
    void audioSegment(BitWriter& out, size_t from, size_t to, const Segment& segment, bool table);
    void endBlock(BitWriter& out);
};

void Rar20Compressor::State::findMatch(size_t at, size_t end, unsigned& bestLength, unsigned& bestDistance) const
{
    bestLength = 0;
    bestDistance = 0;
    if (at + 3 > history.size())
        return;
    auto found = positions.find(hashAt(at));
    if (found == positions.end())
        return;
    const std::vector<size_t>& list = found->second;
    unsigned tried = 0;
    // Newest first, and only a longer match replaces the best, so the nearest of equal lengths
    // wins. The 64 tries bound the time spent on runs of one byte.
    for (auto it = list.rbegin(); it != list.rend() && tried < 64; ++it, ++tried) {
        size_t from = *it;
        if (from >= at || at - from > windowSize - 1)
            continue;
        unsigned length = 0;
        // A match may run on into the bytes it produces, as with distance 1 in a run. 258 is 3
        // plus 255, the most that lengthCode can carry.
        while (length < 258 && at + length < end && history[from + length] == history[at + length])
            ++length;
        if (length > bestLength) {
            bestLength = length;
            bestDistance = static_cast<unsigned>(at - from);
        }
    }
}

// Picks the next token greedily: a recent distance, a long match, a two-byte match, then the byte
// itself. It moves the recent distances on, so it must be called once per token, in stream order;
// `advance` tells how many bytes the token covers.
Token Rar20Compressor::State::token(size_t at, size_t end, bool matches, unsigned& advance)
{
    Token t;
    advance = 1;
    if (matches) {
        // The recent distances first: they cost the fewest bits.
        for (unsigned back = 1; back <= 4; ++back) {
            unsigned distance = recent[(recentIndex - back) & 3];
            if (distance == 0 || distance > at)
                continue;
            unsigned length = 0;
            while (length < 255 && at + length < end && history[at + length - distance] == history[at + length])
                ++length;
            // The decoder adds these back to the length for far distances. At distance 0x3000
            // `extra` is 2, so a length of 10 is sent as 6.
            unsigned extra = (distance >= 0x101) + (distance >= 0x2000) + (distance >= 0x40000);
            // Symbol 256 carries neither length nor distance, so it repeats exactly the last
            // match; what runs on beyond that is left to the next token.
            if (back == 1 && distance == lastDistance && lastLength >= 2 && length >= lastLength) {
                t.symbol = 256;
                remember(distance, lastLength);
                advance = lastLength;
                return t;
            }
            if (length >= 4 + extra) {
                t.symbol = 256 + back;
                lengthCode(length - 2 - extra, t);
                remember(distance, length);
                advance = length;
                return t;
            }
        }
        unsigned length = 0, distance = 0;
        findMatch(at, end, length, distance);
        unsigned extra = (distance >= 0x2000) + (distance >= 0x40000);
        if (length >= 3 + extra) {
            lengthCode(length - 3 - extra, t);
            t.symbol = 270 + t.lengthSymbol;
            // Distance 6 gives value 5: symbol 4 with base 4, and 1 in its one extra bit.
            unsigned value = distance - 1;
            unsigned symbol = distanceSymbols - 1;
            while (distanceBase(symbol) > value)
                --symbol;
            t.hasDistance = true;
            t.distanceSymbol = symbol;
            t.distanceExtra = value - distanceBase(symbol);
            t.distanceExtraBits = distanceBits[symbol];
            remember(distance, length);
            advance = length;
            return t;
        }
        // A two-byte match from close by.
        for (unsigned shortDistance = 1; shortDistance <= 256 && shortDistance <= at && at + 2 <= end;
             ++shortDistance) {
            if (history[at - shortDistance] != history[at] || history[at - shortDistance + 1] != history[at + 1])
                continue;
            unsigned value = shortDistance - 1;
            unsigned index = 7;
            while (shortBases[index] > value)
                --index;
            t.symbol = 261 + index;
            t.shortExtra = value - shortBases[index];
            t.shortExtraBits = shortBits[index];
            remember(shortDistance, 2);
            advance = 2;
            return t;
        }
    }
    t.symbol = static_cast<uint8_t>(history[at]);
    return t;
}

// Sends the header bits, 19 level code lengths and the lengths of `wanted` coded with them, then
// makes that table the current one. An open block must be ended first, since its end symbol needs
// the codes replaced here.
void Rar20Compressor::State::writeTable(
    BitWriter& out, const std::vector<uint8_t>& wanted, bool audioTable, unsigned tableChannels, bool keep)
{
    out.put(audioTable ? 1 : 0, 1);
    out.put(keep ? 1 : 0, 1);
    if (!keep)
        std::fill(std::begin(lengths), std::end(lengths), 0);
    if (audioTable)
        out.put(tableChannels - 1, 2);
    // The lengths as level symbols: runs of zeros, repeats of the previous length, changes.
    struct Level {
        unsigned symbol, extra, extraBits;
    };
    std::vector<Level> levels;
    for (size_t i = 0; i < wanted.size();) {
        size_t run = 1;
        while (i + run < wanted.size() && wanted[i + run] == wanted[i])
            ++run;
        // 200 zeros go out as a run of 138 with extra 127, then one of 62 with extra 51.
        if (wanted[i] == 0 && run >= 11) {
            size_t n = std::min<size_t>(run, 138);
            levels.push_back({18, static_cast<unsigned>(n - 11), 7});
            i += n;
        } else if (wanted[i] == 0 && run >= 3) {
            size_t n = std::min<size_t>(run, 10);
            levels.push_back({17, static_cast<unsigned>(n - 3), 3});
            i += n;
        } else if (i > 0 && wanted[i - 1] == wanted[i] && run >= 3) {
            // Symbol 16 repeats the length before it, so five 8s at the start are one change and
            // then a repeat of 4, with extra 1.
            size_t n = std::min<size_t>(run, 6);
            levels.push_back({16, static_cast<unsigned>(n - 3), 2});
            i += n;
        } else {
            // Sent modulo 16: from an old 9 to a wanted 7 the symbol is 14. After a table that
            // keeps nothing the old lengths are zeros, and the symbol is the length itself.
            levels.push_back({static_cast<unsigned>((wanted[i] - lengths[i]) & 0x0F), 0, 0});
            ++i;
        }
    }
    std::vector<uint32_t> frequencies(19, 0);
    for (const Level& level : levels)
        ++frequencies[level.symbol];
    Code levelCode(codeLengths(frequencies));
    for (uint8_t length : levelCode.lengths)
        out.put(length, 4);
    for (const Level& level : levels) {
        levelCode.put(out, level.symbol);
        out.put(level.extra, level.extraBits);
    }
    // An LZ table overwrites the first 374 of the 1028 entries and leaves the rest. A later
    // multimedia table that keeps lengths is sent as differences from whatever stands there.
    std::copy(wanted.begin(), wanted.end(), lengths);
    audio = audioTable;
    tablesDue = false;
    codes.clear();
    if (audioTable) {
        channels = tableChannels;
        if (channel >= channels)
            channel = 0;
        for (unsigned c = 0; c < channels; ++c)
            codes.emplace_back(
                std::vector<uint8_t>(wanted.begin() + c * audioSymbols, wanted.begin() + (c + 1) * audioSymbols));
    } else {
        codes.emplace_back(std::vector<uint8_t>(wanted.begin(), wanted.begin() + mainSymbols));
        codes.emplace_back(
            std::vector<uint8_t>(wanted.begin() + mainSymbols, wanted.begin() + mainSymbols + distanceSymbols));
        codes.emplace_back(std::vector<uint8_t>(wanted.begin() + mainSymbols + distanceSymbols, wanted.end()));
    }
}

// Ends the current block so that a table follows.
void Rar20Compressor::State::endBlock(BitWriter& out)
{
    if (tablesDue)
        return;
    // The end symbol is 256 in the code of the channel whose turn it is, or 269 in the LZ main
    // code.
    if (audio)
        codes[channel].put(out, 256);
    else
        codes[0].put(out, 269);
    tablesDue = true;
}

void Rar20Compressor::State::lzSegment(
    BitWriter& out, size_t from, size_t to, const Segment& segment, bool table, bool matches)
{
    // Parsed first (the decoder's distances move as the tokens are made), counted, then sent under
    // a table of those counts.
    std::vector<Token> tokens;
    for (size_t at = from; at < to;) {
        unsigned advance = 1;
        tokens.push_back(token(at, to, matches, advance));
        for (unsigned i = 0; i < advance; ++i)
            index(at + i);
        at += advance;
    }
    if (table) {
        std::vector<uint32_t> main(mainSymbols, segment.everySymbol ? 1 : 0),
            distance(distanceSymbols, segment.everySymbol ? 1 : 0), length(lengthSymbols, segment.everySymbol ? 1 : 0);
        // The end symbol gets a code in each table, needed or not, because a later segment or file
        // may have to end this block.
        main[269] += 1;
        for (const Token& t : tokens) {
            ++main[t.symbol];
            if (t.hasLength && t.symbol < 270)
                ++length[t.lengthSymbol];
            if (t.hasDistance)
                ++distance[t.distanceSymbol];
        }
        std::vector<uint8_t> wanted = codeLengths(main);
        std::vector<uint8_t> d = codeLengths(distance), l = codeLengths(length);
        wanted.insert(wanted.end(), d.begin(), d.end());
        wanted.insert(wanted.end(), l.begin(), l.end());
        endBlock(out);
        writeTable(out, wanted, false, 1, segment.keepLengths);
    } else if (audio || tablesDue) {
        throw std::runtime_error("rar20 compressor: no LZ table to go on with");
    }
    for (const Token& t : tokens) {
        codes[0].put(out, t.symbol);
        if (t.hasLength && t.symbol < 270) {
            codes[2].put(out, t.lengthSymbol);
            out.put(t.lengthExtra, t.lengthExtraBits);
        } else if (t.symbol >= 270) {
            out.put(t.lengthExtra, t.lengthExtraBits);
        }
        if (t.hasDistance) {
            codes[1].put(out, t.distanceSymbol);
            out.put(t.distanceExtra, t.distanceExtraBits);
        }
        if (t.symbol >= 261 && t.symbol < 269)
            out.put(t.shortExtra, t.shortExtraBits);
    }
}

void Rar20Compressor::State::audioSegment(BitWriter& out, size_t from, size_t to, const Segment& segment, bool table)
{
    unsigned tableChannels = table ? segment.channels : channels;
    if (!table && (!audio || tablesDue))
        throw std::runtime_error("rar20 compressor: no multimedia table to go on with");
    // Predicted on copies of the channels, to count the symbols before the table is sent.
    Audio trial[4];
    std::copy(std::begin(audioChannels), std::end(audioChannels), trial);
    int trialDelta = channelDelta;
    // The channel the decoder will be at once the table is read.
    unsigned trialChannel = channel >= tableChannels ? 0 : channel;
    std::vector<unsigned> symbols;
    std::vector<unsigned> channelOf;
    for (size_t at = from; at < to; ++at) {
        int byte = static_cast<uint8_t>(history[at]);
        // A prediction of 100 for the byte 103 gives 253, which learn reads as -3.
        unsigned symbol = static_cast<unsigned>(trial[trialChannel].predict(trialDelta) - byte) & 0xFF;
        trial[trialChannel].learn(trialDelta, symbol, byte);
        symbols.push_back(symbol);
        channelOf.push_back(trialChannel);
        if (++trialChannel == tableChannels)
            trialChannel = 0;
        index(at);
    }
    if (table) {
        std::vector<uint8_t> wanted;
        for (unsigned c = 0; c < tableChannels; ++c) {
            std::vector<uint32_t> frequencies(audioSymbols, segment.everySymbol ? 1 : 0);
            frequencies[256] += 1;
            for (size_t i = 0; i < symbols.size(); ++i)
                if (channelOf[i] == c)
                    ++frequencies[symbols[i]];
            std::vector<uint8_t> lengthsOf = codeLengths(frequencies);
            wanted.insert(wanted.end(), lengthsOf.begin(), lengthsOf.end());
        }
        endBlock(out);
        writeTable(out, wanted, true, tableChannels, segment.keepLengths);
    }
    for (size_t i = 0; i < symbols.size(); ++i)
        codes[channelOf[i]].put(out, symbols[i]);
    // The trial has passed over exactly the bytes sent, so its channels become the real ones and
    // the next segment goes on from them.
    std::copy(std::begin(trial), std::end(trial), audioChannels);
    channelDelta = trialDelta;
    channel = trialChannel;
}

Rar20Compressor::Rar20Compressor() : state_(std::make_unique<State>())
{
}

Rar20Compressor::~Rar20Compressor() = default;
Rar20Compressor::Rar20Compressor(Rar20Compressor&&) noexcept = default;
Rar20Compressor& Rar20Compressor::operator=(Rar20Compressor&&) noexcept = default;

std::string Rar20Compressor::compressFile(
    std::string_view data, std::vector<Segment> segments, bool newTable, bool matches)
{
    State& s = *state_;
    // An empty file has no packed data: the decoder reads nothing for it.
    if (data.empty())
        return {};
    // Without segments the file goes on in the mode the stream is in.
    if (segments.empty())
        segments.push_back({0, s.audio && !s.tablesDue ? s.channels : 0});
    BitWriter out;
    size_t start = s.history.size();
    // Appended before any segment is coded, since matching and prediction read the data from the
    // history; earlier files stay there to be matched.
    s.history.append(data);
    size_t at = start;
    for (size_t i = 0; i < segments.size(); ++i) {
        const Segment& segment = segments[i];
        // The last segment, or one of size 0, takes all that is left. Segments after a size of 0
        // cover nothing but still send a table.
        size_t size = segment.size == 0 || i + 1 == segments.size() ? s.history.size() - at
                                                                    : std::min(segment.size, s.history.size() - at);
        // A table can be left out only for the first segment, when the stream already has one.
        bool table = newTable || i > 0 || s.tablesDue;
        if (segment.channels == 0)
            s.lzSegment(out, at, at + size, segment, table, matches);
        else
            s.audioSegment(out, at, at + size, segment, table);
        at += size;
    }
    // The packed data is filled up to a whole byte, but its last block gets no end symbol, so the
    // next file can go on under the same table.
    return out.finish();
}

std::string compressRar20(std::string_view data, std::vector<Segment> segments)
{
    Rar20Compressor compressor;
    return compressor.compressFile(data, std::move(segments));
}

} // namespace rar20test
