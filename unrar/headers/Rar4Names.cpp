/*
 * Rebuilds a name that is stored as an 8-bit form plus a compact stream describing how the Unicode
 * form differs from it. decodeUnicodeName splits the field at its first NUL and runs the stream
 * into UTF-16 units, which utf8FromUtf16 joins into code points and appendUtf8 writes out. A
 * stream that ends early is no error: the units decoded so far become the name.
 */
#include "unrar/headers/Rar4Names.h"

#include <cstdint>
#include <vector>

namespace unrar::rar4 {
namespace {

void appendUtf8(std::string& out, uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        // U+20AC takes this branch and becomes the bytes E2 82 AC.
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::string utf8FromUtf16(const std::vector<uint16_t>& units)
{
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t code = units[i];
        // A zero unit ends the name, whatever follows it.
        if (code == 0)
            break;
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00
            && units[i + 1] < 0xE000) {
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The second unit
            // is then used up, so the index moves on once more.
            code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        appendUtf8(out, code);
    }
    return out;
}

} // namespace

// The Unicode form follows the 8-bit name and its NUL. It is a stream of two-bit commands, four
// to a flag byte: take a byte as is, take a byte in the current high byte's page, take a whole
// 16-bit unit, or repeat a run of the 8-bit name's bytes (optionally shifted into the page).
std::string decodeUnicodeName(const std::string& field)
{
    size_t zero = field.find('\0');
    if (zero == std::string::npos)
        return field;
    std::string narrow = field.substr(0, zero);
    const auto* encoded = reinterpret_cast<const unsigned char*>(field.data()) + zero + 1;
    size_t encodedSize = field.size() - zero - 1;
    std::vector<uint16_t> units;
    size_t position = 0;
    // With nothing behind the NUL, the 8-bit name is returned byte for byte.
    if (encodedSize == 0)
        return narrow;
    // One high byte serves the whole stream; it is the page that commands 1 and 3 refer to.
    unsigned highByte = encoded[position++];
    unsigned flags = 0;
    int flagBits = 0;
    const size_t limit = 1024;
    // The limit is tested between commands. A run inside a command is bounded by the length of the
    // 8-bit name instead.
    while (position < encodedSize && units.size() < limit) {
        // The flag byte may be the last one of the stream, so each command below tests again for
        // its own bytes.
        if (flagBits == 0) {
            flags = encoded[position++];
            flagBits = 8;
        }
        // Commands come from the top bits down: the flag byte 0x1B holds 0, 1, 2 and 3 in that
        // order.
        switch (flags >> 6) {
        case 0:
            if (position >= encodedSize)
                return utf8FromUtf16(units);
            units.push_back(encoded[position++]);
            break;
        case 1:
            if (position >= encodedSize)
                return utf8FromUtf16(units);
            // In page 0x04, the byte 0x10 gives the unit 0x0410.
            units.push_back(static_cast<uint16_t>(encoded[position++] + (highByte << 8)));
            break;
        case 2:
            if (position + 1 >= encodedSize)
                return utf8FromUtf16(units);
            units.push_back(static_cast<uint16_t>(encoded[position] | (encoded[position + 1] << 8)));
            position += 2;
            break;
        default: {
            if (position >= encodedSize)
                return utf8FromUtf16(units);
            unsigned length = encoded[position++];
            if ((length & 0x80) != 0) {
                if (position >= encodedSize)
                    return utf8FromUtf16(units);
                unsigned correction = encoded[position++];
                // Runs are stored less 2, so 0x83 means five units with a correction. The count of
                // units so far is also the index into the 8-bit name, so a run copies from the
                // same place that it writes to.
                for (length = (length & 0x7F) + 2; length > 0 && units.size() < narrow.size(); --length) {
                    unsigned base = static_cast<unsigned char>(narrow[units.size()]);
                    // The sum wraps within 8 bits, so a correction can also lower a byte: 0x61
                    // with 0xFF gives 0x60.
                    units.push_back(static_cast<uint16_t>(((base + correction) & 0xFF) + (highByte << 8)));
                }
            } else {
                for (length += 2; length > 0 && units.size() < narrow.size(); --length)
                    units.push_back(static_cast<unsigned char>(narrow[units.size()]));
            }
            break;
        }
        }
        // The mask drops the used command, so that the shift by 6 yields no more than 3.
        flags = (flags << 2) & 0xFF;
        flagBits -= 2;
    }
    return utf8FromUtf16(units);
}

} // namespace unrar::rar4
