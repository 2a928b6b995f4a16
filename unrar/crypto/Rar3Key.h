// RAR 3.x/4.x's AES-128 key and IV. The password's UTF-16LE form followed by the 8-byte salt is
// hashed with SHA-1 2^18 times over, each time followed by the round's number in 3 little-endian
// bytes; every 2^14 rounds the last byte of the hash so far becomes the next byte of the IV, and the
// final hash gives the key, each of its first four 32-bit words byte-swapped. Archives with
// encrypted headers salt each header anew (usually with the same salt): a caller that keeps the
// last Rar3Key for its salt saves the derivation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace unrar::crypto {

constexpr size_t rar3SaltSize = 8;

struct Rar3Key {
    std::array<uint8_t, 16> key{};
    std::array<uint8_t, 16> iv{};
};

// `password` is the system's 8-bit text; see Password.h for the form hashed. `salt` is the file's
// 8 bytes, or none for data that RAR stored without a salt: the password's bytes alone are hashed
// then, the rounds being the same.
Rar3Key deriveRar3Key(std::string_view password, std::span<const uint8_t> salt);

} // namespace unrar::crypto
