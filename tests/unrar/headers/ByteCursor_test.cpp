// RAR 5's variable-length integers at the edges of their length.
#include "unrar/headers/ByteCursor.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// `value` counts only where `broken` is false; the rows that break carry 0 as a filler.
struct Integer {
    const char* what;
    std::string bytes;
    uint64_t value;
    bool broken;
};

TEST(ByteCursorVariableInteger, reads_one_to_ten_bytes_and_breaks_beyond)
{
    // Nine bytes give seven set bits each, 63 in all, and the tenth adds bit 63, which makes 2^64
    // - 1.
    const std::string allOnes = std::string(9, '\xFF') + '\x01';
    // Low seven bits come first: 0x80 0x01 is 0 + (1 << 7) = 128. The row with a zero byte gives
    // its length, since a plain literal would end at the NUL.
    const Integer cases[] = {
        {"one byte", "\x05", 5, false},
        {"the largest one-byte value", "\x7F", 127, false},
        {"two bytes", "\x80\x01", 128, false},
        {"a redundant continuation", std::string("\x85\x00", 2), 5, false},
        {"2^64 - 1 in ten bytes", allOnes, UINT64_MAX, false},
        {"a tenth byte with bits past 64", std::string(9, '\xFF') + '\x02', 0, true},
        {"eleven bytes", std::string(10, '\x80') + '\x01', 0, true},
        {"cut inside the integer", "\x80", 0, true},
        {"nothing left", "", 0, true},
    };
    for (const Integer& c : cases) {
        SCOPED_TRACE(c.what);
        unrar::ByteCursor cursor(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
        const uint64_t value = cursor.variableInteger();
        EXPECT_EQ(cursor.isBroken(), c.broken);
        if (!c.broken) {
            EXPECT_EQ(value, c.value);
        }
    }
}

} // namespace
