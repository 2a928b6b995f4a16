// Hand-built RAR 3 LZ streams for the layer's tests: a code of two one-bit symbols, the letter A
// and the end of a block, sent in the first file's table and kept by the solid files after it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace rar3lz {

// Bits in the order RAR 3's LZ decoder reads them: each byte filled from its top bit down.
class BitWriter {
public:
    void put(uint32_t value, int count)
    {
        for (int bit = count - 1; bit >= 0; --bit) {
            if (used_ % 8 == 0)
                bytes.push_back('\0');
            bytes.back() = static_cast<char>(bytes.back() | (((value >> bit) & 1) << (7 - used_ % 8)));
            ++used_;
        }
    }
    size_t bitCount() const { return used_; }
    std::string bytes;

private:
    size_t used_ = 0;
};

// A RAR 3 LZ stream of `count` letters A or more, as many as make its end-of-file bits begin a byte
// of their own: the stream then ends with a zero byte that the decoder needs. Its code has two
// symbols of one bit each, A (0) and the end of a block (1); the first file of a run sends that
// code's table, a solid file after it goes on with it.
inline std::string lzStreamEndingInZero(size_t& count, bool sendsTable)
{
    BitWriter stream;
    if (sendsTable) {
        stream.put(0, 1); // an LZ block
        stream.put(0, 1); // the lengths start from zero
        // The code lengths' own code: symbol 1 (a length of 1) is "0", 18 and 19 (runs of zeros
        // with a 3- and a 7-bit count) are "10" and "11".
        for (int symbol = 0; symbol < 20; ++symbol)
            stream.put(symbol == 1 ? 1 : symbol >= 18 ? 2 : 0, 4);
        auto zeros = [&stream](int run) {
            for (; run >= 11; run -= std::min(run, 138))
                stream.put(0b11, 2), stream.put(std::min(run, 138) - 11, 7);
            if (run > 0)
                stream.put(0b10, 2), stream.put(run - 3, 3);
        };
        zeros('A');           // symbols 0..64
        stream.put(0, 1);     // A: a length of 1
        zeros(256 - 'A' - 1); // up to 255
        stream.put(0, 1);     // the end of a block: a length of 1
        zeros(404 - 257);     // the rest of the main code and the other three codes
    }
    size_t letters = 0;
    while (letters < count || (stream.bitCount() + 1) % 8 != 0) {
        stream.put(0, 1);
        ++letters;
    }
    count = letters;
    stream.put(1, 1); // the end of a block
    stream.put(0, 1); // ... which ends the file
    stream.put(0, 1); // the next file keeps the code
    return stream.bytes;
}

} // namespace rar3lz
