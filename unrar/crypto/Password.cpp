/*
 * Turns the password text into the bytes that get hashed, decoding it one code point at a time.
 * Both forms go through decodeOne, so malformed bytes turn into U+FFFD alike in each. They differ
 * at the cut: the UTF-16 form is converted whole and then shortened, which can leave half a
 * surrogate pair at its end, while the UTF-8 form counts units as it goes and stops before a
 * character that does not fit.
 */
#include "unrar/crypto/Password.h"

namespace unrar::crypto {
namespace {

constexpr char32_t replacement = 0xFFFD;

// The code point of the UTF-8 sequence at `text[position]`, and how many bytes it took; a byte that
// does not begin a well-formed sequence takes one byte and reads as U+FFFD.
char32_t decodeOne(std::string_view text, size_t position, size_t& used)
{
    auto byteAt = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byteAt(position);
    // Every early return below relies on this: a rejected sequence uses up its lead byte alone,
    // and its other bytes are decoded afresh.
    used = 1;
    if (lead < 0x80)
        return lead;
    size_t length;
    char32_t value;
    char32_t smallest;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        smallest = 0x10000;
    } else {
        return replacement;
    }
    if (text.size() - position < length)
        return replacement;
    for (size_t i = 1; i < length; ++i) {
        unsigned char next = byteAt(position + i);
        if ((next & 0xC0) != 0x80)
            return replacement;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (next & 0x3F);
    }
    // Catches what the lead byte alone does not show: E0 9F BF gives 0x7FF, below the 0x800 a
    // three-byte form must reach, and F4 90 80 80 gives 0x110000.
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return replacement;
    used = length;
    return value;
}

void appendUtf8(std::string& out, char32_t value)
{
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        out += static_cast<char>(0xE0 | (value >> 12));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (value >> 18));
        out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

} // namespace

std::u16string utf16FromSystemText(std::string_view text)
{
    std::u16string units;
    // Enough for any input, as no sequence yields more units than it has bytes.
    units.reserve(text.size());
    for (size_t position = 0; position < text.size();) {
        size_t used;
        char32_t value = decodeOne(text, position, used);
        position += used;
        if (value < 0x10000) {
            units += static_cast<char16_t>(value);
        } else {
            // U+1F600 leaves 0xF600, which splits into D83D and DE00.
            value -= 0x10000;
            units += static_cast<char16_t>(0xD800 | (value >> 10));
            units += static_cast<char16_t>(0xDC00 | (value & 0x3FF));
        }
    }
    return units;
}

std::vector<uint8_t> rar3PasswordBytes(std::string_view password)
{
    std::u16string units = utf16FromSystemText(password);
    if (units.size() > passwordUnitsKept)
        units.resize(passwordUnitsKept);
    std::vector<uint8_t> bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t unit : units) {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return bytes;
}

std::string rar5PasswordBytes(std::string_view password)
{
    std::string bytes;
    bytes.reserve(password.size());
    size_t unitsTaken = 0;
    for (size_t position = 0; position < password.size();) {
        size_t used;
        char32_t value = decodeOne(password, position, used);
        size_t units = value < 0x10000 ? 1 : 2;
        // With 126 units taken, a pair would make 128, so the loop ends there, even if a one-unit
        // character follows.
        if (unitsTaken + units > passwordUnitsKept)
            break;
        unitsTaken += units;
        position += used;
        appendUtf8(bytes, value);
    }
    return bytes;
}

} // namespace unrar::crypto
