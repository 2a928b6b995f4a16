#include "unrar/crypto/Rar3Key.h"

#include "unrar/crypto/Password.h"
#include "unrar/crypto/Wipe.h"

#include <nettle/sha1.h>

#include <vector>

namespace unrar::crypto {
namespace {

constexpr uint32_t rounds = 1u << 18;
constexpr uint32_t roundsPerIvByte = rounds / 16;

uint32_t rotateLeft1(uint32_t value)
{
    return (value << 1) | (value >> 31);
}

// The SHA-1 that RAR 3 was built with expanded its message schedule in place: each 64-byte block
// it hashed straight from the caller's buffer was left overwritten with the last 16 words of the
// schedule, stored little-endian. Its hashes were right, but its key derivation hashes the same
// buffer again and again, so from a seed of more than 64 bytes (passwords of 29 UTF-16 units or
// more) the later rounds hash the overwritten bytes. Nettle hashes the buffer as it is; this then
// overwrites it the same way, so that the keys match the archiver's.
void overwriteLikeRar3(uint8_t* block)
{
    uint32_t words[16];
    for (int i = 0; i < 16; ++i)
        words[i] = (uint32_t(block[4 * i]) << 24) | (uint32_t(block[4 * i + 1]) << 16)
            | (uint32_t(block[4 * i + 2]) << 8) | uint32_t(block[4 * i + 3]);
    for (int t = 16; t < 80; ++t)
        words[t & 15]
            = rotateLeft1(words[(t - 3) & 15] ^ words[(t - 8) & 15] ^ words[(t - 14) & 15] ^ words[(t - 16) & 15]);
    for (int i = 0; i < 16; ++i)
        for (int b = 0; b < 4; ++b)
            block[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
    wipe(words, sizeof words);
}

} // namespace

Rar3Key deriveRar3Key(std::string_view password, std::span<const uint8_t> salt)
{
    std::vector<uint8_t> seed = rar3PasswordBytes(password);
    seed.insert(seed.end(), salt.begin(), salt.end());

    Rar3Key result;
    sha1_ctx hash;
    sha1_init(&hash);
    uint64_t hashed = 0;
    for (uint32_t round = 0; round < rounds; ++round) {
        // The old SHA-1 filled its own block buffer first and hashed the caller's bytes in place
        // only from the first block boundary on: those are the blocks it overwrote.
        size_t blockStart = 64 - hashed % 64;
        sha1_update(&hash, seed.size(), seed.data());
        for (; blockStart + 64 <= seed.size(); blockStart += 64)
            overwriteLikeRar3(seed.data() + blockStart);
        const uint8_t number[3]
            = {static_cast<uint8_t>(round), static_cast<uint8_t>(round >> 8), static_cast<uint8_t>(round >> 16)};
        sha1_update(&hash, sizeof number, number);
        hashed += seed.size() + sizeof number;

        if (round % roundsPerIvByte == 0) {
            sha1_ctx sofar = hash;
            uint8_t digest[SHA1_DIGEST_SIZE];
            sha1_digest(&sofar, sizeof digest, digest);
            result.iv[round / roundsPerIvByte] = digest[SHA1_DIGEST_SIZE - 1];
        }
    }
    uint8_t digest[SHA1_DIGEST_SIZE];
    sha1_digest(&hash, sizeof digest, digest);
    for (size_t word = 0; word < 4; ++word)
        for (size_t b = 0; b < 4; ++b)
            result.key[4 * word + b] = digest[4 * word + 3 - b];

    wipe(digest, sizeof digest);
    wipe(&hash, sizeof hash);
    wipe(seed.data(), seed.size());
    return result;
}

} // namespace unrar::crypto
