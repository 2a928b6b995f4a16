#include "tests/support/Rar5Compressor.h"

#include "tests/support/RarWriter.h"
#include "tests/support/RawRarBlocks.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

namespace rar5pack {
namespace {

using rawrar::vint;

// The tables' sizes: literals and commands, distance slots, low distance bits, repeat lengths.
constexpr size_t literalCodes = 306, distanceCodes = 64, lowDistanceCodes = 16, repeatCodes = 44;
constexpr size_t tableSize = literalCodes + distanceCodes + lowDistanceCodes + repeatCodes;
constexpr size_t bitLengthCodes = 20;
constexpr unsigned filterSymbol = 256, firstLengthSymbol = 262, e8FilterType = 1;
constexpr size_t minMatch = 6; // long enough to survive the length the decoder adds for far matches
constexpr size_t maxMatch = 4097 - 3;
constexpr size_t maxDistance = 1024 * 1024;
constexpr unsigned dictionaryExponent = 4; // 128 KiB << 4: 2 MiB, more than any match reaches
constexpr size_t hashBits = 16;

// Bits written from the most significant on, as the decoder reads them.
class BitWriter {
public:
    void put(uint32_t value, unsigned count)
    {
        for (unsigned i = count; i-- > 0;) {
            if (bits_ % 8 == 0)
                bytes_ += '\0';
            if (((value >> i) & 1) != 0)
                bytes_.back() = static_cast<char>(bytes_.back() | (0x80 >> (bits_ % 8)));
            ++bits_;
        }
    }
    const std::string& data() const { return bytes_; }
    unsigned bitsInLastByte() const { return bits_ % 8 == 0 ? 8 : bits_ % 8; }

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
    std::array<uint32_t, 16> count{};
    for (unsigned length : lengths)
        ++count[length];
    count[0] = 0;
    std::array<uint32_t, 16> next{};
    for (unsigned length = 1, code = 0; length < 16; ++length) {
        code = (code + count[length - 1]) << 1;
        next[length] = code;
    }
    std::vector<Code> codes(lengths.size());
    for (size_t symbol = 0; symbol < lengths.size(); ++symbol)
        if (lengths[symbol] > 0)
            codes[symbol] = {next[lengths[symbol]]++, lengths[symbol]};
    return codes;
}

// The fixed table every block carries, as the lengths of its four parts in one row.
std::vector<unsigned> tableLengths()
{
    std::vector<unsigned> lengths(tableSize, 0);
    std::fill_n(lengths.begin(), 257, 9u);                                              // literals and the filter
    std::fill(lengths.begin() + firstLengthSymbol, lengths.begin() + literalCodes, 7u); // lengths
    std::fill_n(lengths.begin() + literalCodes, distanceCodes, 6u);
    std::fill_n(lengths.begin() + literalCodes + distanceCodes, lowDistanceCodes, 4u);
    return lengths;
}

class BlockCoder {
public:
    BlockCoder()
    {
        std::vector<unsigned> lengths = tableLengths();
        literal_ = canonicalCodes({lengths.begin(), lengths.begin() + literalCodes});
        distance_ = canonicalCodes({lengths.begin() + literalCodes, lengths.begin() + literalCodes + distanceCodes});
        lowDistance_ = canonicalCodes({lengths.begin() + literalCodes + distanceCodes,
            lengths.begin() + literalCodes + distanceCodes + lowDistanceCodes});
    }

    // The tables: every bit length code takes 5 bits (written as nibbles), and gives each entry
    // of the table its length as it is.
    void putTables()
    {
        for (size_t i = 0; i < bitLengthCodes; ++i)
            out_.put(5, 4);
        for (unsigned length : tableLengths())
            out_.put(length, 5);
    }

    void putLiteral(uint8_t byte) { put(literal_[byte]); }

    void putMatch(size_t length, size_t distanceBack)
    {
        // The decoder lengthens far matches by itself.
        length -= (distanceBack > 0x100) + (distanceBack > 0x2000) + (distanceBack > 0x40000);
        uint32_t value = static_cast<uint32_t>(length - 2);
        if (value < 8) {
            put(literal_[firstLengthSymbol + value]);
        } else {
            unsigned extra = highestBit(value) - 2;
            put(literal_[firstLengthSymbol + (extra + 1) * 4 + ((value >> extra) & 3)]);
            out_.put(value & ((1u << extra) - 1), extra);
        }
        putDistance(static_cast<uint32_t>(distanceBack - 1));
    }

    // An E8 filter over `length` bytes from the next one written.
    void putE8Filter(uint32_t length)
    {
        put(literal_[filterSymbol]);
        putFilterNumber(0);
        putFilterNumber(length);
        out_.put(e8FilterType, 3);
    }

    // The block: its header (tables present, last or not, size bytes, bits of the last byte) and
    // its bits; the coder starts again empty.
    std::string finish(bool last)
    {
        const std::string& data = out_.data();
        size_t sizeBytes = data.size() < 0x100 ? 1 : data.size() < 0x10000 ? 2 : 3;
        auto flags
            = static_cast<uint8_t>(0x80 | (last ? 0x40 : 0) | ((sizeBytes - 1) << 3) | (out_.bitsInLastByte() - 1));
        uint8_t check = 0x5A ^ flags;
        std::string size;
        for (size_t i = 0; i < sizeBytes; ++i) {
            auto byte = static_cast<uint8_t>((data.size() >> (8 * i)) & 0xFF);
            check ^= byte;
            size += static_cast<char>(byte);
        }
        std::string block = std::string(1, static_cast<char>(flags)) + static_cast<char>(check) + size + data;
        out_ = BitWriter();
        return block;
    }

private:
    static unsigned highestBit(uint32_t value)
    {
        unsigned bit = 0;
        while ((value >> (bit + 1)) != 0)
            ++bit;
        return bit;
    }

    void put(const Code& code) { out_.put(code.bits, code.length); }

    void putDistance(uint32_t value)
    {
        if (value < 4) {
            put(distance_[value]);
            return;
        }
        unsigned extra = highestBit(value) - 1;
        put(distance_[2 * (extra + 1) + ((value >> extra) & 1)]);
        uint32_t low = value & ((1u << extra) - 1);
        if (extra < 4) {
            out_.put(low, extra);
            return;
        }
        out_.put(low >> 4, extra - 4);
        put(lowDistance_[low & 15]);
    }

    void putFilterNumber(uint32_t value)
    {
        unsigned bytes = value < 0x100 ? 1 : value < 0x10000 ? 2 : value < 0x1000000 ? 3 : 4;
        out_.put(bytes - 1, 2);
        for (unsigned i = 0; i < bytes; ++i)
            out_.put((value >> (8 * i)) & 0xFF, 8);
    }

    std::vector<Code> literal_, distance_, lowDistance_;
    BitWriter out_;
};

// The matcher over the stream of data: the files of a solid run, one after the other.
class Matcher {
public:
    Matcher() : heads_(size_t{1} << hashBits, -1) { }

    void startAfresh()
    {
        stream_.clear();
        std::fill(heads_.begin(), heads_.end(), -1);
    }

    // Compresses the file's bytes onto the end of the stream, block by block.
    std::string compress(const CompressedFile& file, size_t blockInput)
    {
        size_t start = stream_.size();
        stream_ += file.plain;
        std::string packed;
        BlockCoder coder;
        coder.putTables();
        if (file.e8Filter)
            coder.putE8Filter(static_cast<uint32_t>(std::min(file.plain.size(), blockInput)));
        size_t blockStart = start;
        for (size_t at = start; at < stream_.size();) {
            if (at - blockStart >= blockInput) {
                packed += coder.finish(false);
                coder.putTables();
                blockStart = at;
            }
            at += step(coder, at);
        }
        return packed + coder.finish(true);
    }

private:
    uint32_t hashAt(size_t at) const
    {
        uint32_t word = 0;
        for (size_t i = 0; i < 4; ++i)
            word = (word << 8) | static_cast<uint8_t>(stream_[at + i]);
        return (word * 2654435761u) >> (32 - hashBits);
    }

    // One literal or one match at `at`; how many bytes it covers.
    size_t step(BlockCoder& coder, size_t at)
    {
        size_t length = 0;
        size_t candidate = 0;
        if (at + 4 <= stream_.size()) {
            uint32_t hash = hashAt(at);
            if (heads_[hash] >= 0 && at - static_cast<size_t>(heads_[hash]) <= maxDistance) {
                candidate = static_cast<size_t>(heads_[hash]);
                size_t most = std::min(maxMatch, stream_.size() - at);
                while (length < most && stream_[candidate + length] == stream_[at + length])
                    ++length;
            }
        }
        size_t covered = length >= minMatch ? length : 1;
        if (covered == 1)
            coder.putLiteral(static_cast<uint8_t>(stream_[at]));
        else
            coder.putMatch(length, at - candidate);
        for (size_t i = at; i < at + covered && i + 4 <= stream_.size(); ++i)
            heads_[hashAt(i)] = static_cast<int64_t>(i);
        return covered;
    }

    std::string stream_;
    std::vector<int64_t> heads_;
};

std::string fileHeader(const CompressedFile& file, uint64_t packedSize)
{
    constexpr uint64_t hasCrc = 0x04, unixHost = 1;
    uint64_t method = file.stored ? 0 : 3;
    uint64_t compression = (file.solid ? 0x40 : 0) | (method << 7) | (dictionaryExponent << 10);
    std::string body = vint(hasCrc) + vint(file.plain.size()) + vint(0100644)
        + rawrar::littleEndian(rarwriter::crc32(0, file.plain.data(), file.plain.size()), 4) + vint(compression)
        + vint(unixHost) + vint(file.name.size()) + file.name;
    return rawrar::rar5Block(2, rawrar::HasData, body, packedSize);
}

} // namespace

std::string prose(size_t size, unsigned seed)
{
    static const char* const words[]
        = {"alpha ", "beta ", "gamma ", "delta\n", "epsilon ", "zeta ", "eta, ", "theta. "};
    std::string text;
    for (unsigned state = seed; text.size() < size;) {
        state = state * 1103515245u + 12345u;
        text += words[(state >> 16) & 7];
        if (((state >> 8) & 63) == 0)
            text += std::to_string(state);
    }
    text.resize(size);
    return text;
}

std::string compressedArchive(const std::vector<CompressedFile>& files, bool solidArchive, size_t blockInput)
{
    constexpr uint64_t solidFlag = 0x04;
    std::string archive
        = std::string(rawrar::rar5Signature, 8) + rawrar::rar5Block(1, 0, vint(solidArchive ? solidFlag : 0));
    Matcher matcher;
    for (const CompressedFile& file : files) {
        if (file.e8Filter && file.plain.substr(0, blockInput).find('\xE8') != std::string::npos)
            throw std::runtime_error("rar5pack: the filtered data holds 0xE8");
        if (file.stored) {
            archive += fileHeader(file, file.plain.size()) + file.plain;
            continue;
        }
        if (!file.solid)
            matcher.startAfresh();
        std::string packed = matcher.compress(file, blockInput);
        archive += fileHeader(file, packed.size()) + packed;
    }
    return archive + rawrar::rar5End(false);
}

} // namespace rar5pack
