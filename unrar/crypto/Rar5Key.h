// RAR 5's keys and keyed checksums. From the password, a 16-byte salt and the log2 of an iteration
// count, PBKDF2-HMAC-SHA256 gives three values in one run: after 2^n iterations the AES-256 key,
// after 16 more the key of the checksums, after 16 more again the value that tells whether the
// password is right, its 32 bytes folded by XOR into 8. The same salt and count come back for many
// files of an archive: a caller that keeps the last Rar5Keys saves the derivation.
//
// An encrypted file may carry, instead of the CRC-32 or BLAKE2sp of its data, a keyed form of it
// (HMAC-SHA256 under the checksum key), so that the checksum says nothing about the data to whoever
// lacks the password.
#pragma once

#include "unrar/crypto/Blake2sp.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace unrar::crypto {

constexpr size_t rar5SaltSize = 16;
constexpr size_t rar5IvSize = 16;
constexpr size_t rar5CheckSize = 8;
// A stored check value may be followed by a checksum of its own: the first 4 bytes of its SHA-256.
constexpr size_t rar5CheckSumSize = 4;
// The largest log2 iteration count the archiver accepts; an archive asking for more is refused
// rather than left to run the derivation for minutes.
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr unsigned rar5MaxLog2Count = 24;
#else
// Under the fuzzers' instrumentation one derivation at the archiver's limit takes half a minute,
// which the fuzzers count as a hang; their builds refuse counts past 2^16.
constexpr unsigned rar5MaxLog2Count = 16;
#endif

struct Rar5Keys {
    std::array<uint8_t, 32> aesKey{};
    std::array<uint8_t, 32> hashKey{};
    std::array<uint8_t, rar5CheckSize> passwordCheck{};
};

// `password` is the system's 8-bit text; see Password.h for the form hashed. Empty when
// `log2Count` is past rar5MaxLog2Count.
std::optional<Rar5Keys> deriveRar5Keys(
    std::string_view password, std::span<const uint8_t, rar5SaltSize> salt, unsigned log2Count);

// How many derivations ran in this process: each costs up to a minute at the format's largest
// count, so the tests pin how often an archive's files make one.
uint64_t rar5KeyDerivations();

enum class PasswordCheck {
    Matches,
    WrongPassword,
    // The stored value is neither 8 bytes nor 8 + 4, or its own checksum is wrong: the record is
    // damaged and says nothing about the password.
    Unusable,
};

// Compares the derived check value with the one an archive stores: 8 bytes, or 12 with the checksum.
PasswordCheck checkRar5Password(const Rar5Keys& keys, std::span<const uint8_t> stored);

// The keyed form of a file's CRC-32: HMAC-SHA256 over its 4 little-endian bytes, folded by XOR into
// 32 bits (the digest read as eight little-endian words).
uint32_t keyedCrc32(const Rar5Keys& keys, uint32_t crc);
// The keyed form of a file's BLAKE2sp: HMAC-SHA256 over the 32-byte digest.
Blake2spDigest keyedBlake2sp(const Rar5Keys& keys, std::span<const uint8_t, blake2spSize> digest);

} // namespace unrar::crypto
