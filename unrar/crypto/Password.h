// The forms of a password that the RAR formats hash. A password reaches the layer as the system's
// 8-bit text, which is UTF-8 on Linux; RAR 3.x/4.x hash its UTF-16LE form and RAR 5 its UTF-8 form.
// The archiver keeps at most 127 UTF-16 units of a password, so both forms are cut there: a longer
// password opens the archives it made from the same text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace unrar::crypto {

constexpr size_t passwordUnitsKept = 127;

// UTF-16 of UTF-8 text, not cut. A byte that does not begin a well-formed UTF-8 sequence (a stray
// continuation byte, an overlong form, a surrogate, a value past U+10FFFF, a cut sequence) becomes
// U+FFFD, one for each such byte, and decoding goes on with the next byte.
std::u16string utf16FromSystemText(std::string_view text);

// What RAR 3.x/4.x hash: the first 127 UTF-16 units, little-endian, two bytes a unit.
std::vector<uint8_t> rar3PasswordBytes(std::string_view password);

// What RAR 5 hashes: the UTF-8 of the first 127 UTF-16 units. A character whose surrogate pair the
// cut would split is left out whole. Malformed input bytes stand as U+FFFD here too.
std::string rar5PasswordBytes(std::string_view password);

} // namespace unrar::crypto
