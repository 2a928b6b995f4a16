// Helpers of the decryption tests: hex text, random bytes and CRC-32.
#pragma once

#include "tests/support/BitwiseCrc32.h"

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cryptotest {

using Bytes = std::vector<uint8_t>;

inline Bytes fromHex(std::string_view hex)
{
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        throw std::invalid_argument("not a hex digit");
    };
    // Spaces may group the digits for reading.
    Bytes bytes;
    // high holds the first digit of a pair, or -1 between pairs. "1f" sets it to 1, then pushes 1
    // * 16 + 15 = 31. A space leaves it as it is, so spaces may fall even inside a pair.
    int high = -1;
    for (char c : hex) {
        if (c == ' ')
            continue;
        if (high < 0) {
            high = nibble(c);
        } else {
            bytes.push_back(static_cast<uint8_t>(high * 16 + nibble(c)));
            high = -1;
        }
    }
    // A first digit still held here has no partner. Throwing keeps a mistyped constant from
    // passing as a shorter one.
    if (high >= 0)
        throw std::invalid_argument("odd number of hex digits");
    return bytes;
}

inline std::string toHex(std::span<const uint8_t> bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        // High digit first and in lower case, so expected texts must be written in lower case to
        // compare equal.
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

inline Bytes randomBytes(size_t size, uint32_t seed)
{
    // The standard fixes this generator's sequence, so a seed gives the same bytes on every run
    // and platform.
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(generator());
    return bytes;
}

// The tests' data are small: the reference CRC-32 serves.
inline uint32_t crc32Of(std::span<const uint8_t> data)
{
    return bitwiseCrc32(data);
}

} // namespace cryptotest
