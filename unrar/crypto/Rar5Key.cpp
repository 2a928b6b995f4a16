/*
 * Turns a password into the three RAR 5 values and applies two of them: the check value against
 * what an archive stores, and the checksum key to CRC-32 and BLAKE2sp values. deriveRar5Keys
 * refuses an excessive count, then runs the whole chain in one go; the password check and the
 * keyed forms need only the Rar5Keys it returned. The one state shared between calls is an atomic
 * counter of derivations.
 */
#include "unrar/crypto/Rar5Key.h"

#include "unrar/crypto/DerivationWait.h"
#include "unrar/crypto/Password.h"
#include "unrar/crypto/Wipe.h"

#include <nettle/hmac.h>
#include <nettle/memops.h>
#include <nettle/sha2.h>

#include <algorithm>
#include <atomic>
#include <string>

namespace unrar::crypto {
namespace {

using Block = std::array<uint8_t, SHA256_DIGEST_SIZE>;

void xorInto(Block& sum, const Block& value)
{
    for (size_t i = 0; i < sum.size(); ++i)
        sum[i] ^= value[i];
}

} // namespace

// PBKDF2 sums the HMAC chain U1 = HMAC(salt | 1), Ui = HMAC(Ui-1): the sum after 2^n links is the
// key, and the sums after 16 and 32 more are PBKDF2 with those larger counts. One run along the
// chain, on Nettle's HMAC with the password's inner and outer states set once, gives all three for
// the price of the longest, where three calls of a PBKDF2 function would take three times as long.
namespace {

std::atomic<uint64_t> derivations{0};

Rar5Keys deriveAlongTheChain(std::string_view password, std::span<const uint8_t, rar5SaltSize> salt, unsigned log2Count)
{
    std::string secret = rar5PasswordBytes(password);
    hmac_sha256_ctx mac;
    hmac_sha256_set_key(&mac, secret.size(), reinterpret_cast<const uint8_t*>(secret.data()));

    const uint8_t blockIndex[4] = {0, 0, 0, 1};
    Block link;
    hmac_sha256_update(&mac, salt.size(), salt.data());
    hmac_sha256_update(&mac, sizeof blockIndex, blockIndex);
    hmac_sha256_digest(&mac, link.size(), link.data());
    Block sum = link;

    Rar5Keys keys;
    const uint64_t keyLinks = uint64_t(1) << log2Count;
    const uint64_t lastLink = keyLinks + 32;
    for (uint64_t links = 1;; ++links) {
        // The sum holds exactly `links` links here, because these tests come before the next link
        // is added. With log2Count 0 the AES key is taken at link 1, the checksum key at link 17,
        // and the loop leaves at 33 with the sum for the check value.
        if (links == keyLinks)
            std::copy(sum.begin(), sum.end(), keys.aesKey.begin());
        else if (links == keyLinks + 16)
            std::copy(sum.begin(), sum.end(), keys.hashKey.begin());
        if (links == lastLink)
            break;
        // Nettle's digest call puts the context back to its keyed state, so each link starts a new
        // HMAC without setting the key again.
        hmac_sha256_update(&mac, link.size(), link.data());
        hmac_sha256_digest(&mac, link.size(), link.data());
        xorInto(sum, link);
    }
    // Bytes i, i + 8, i + 16 and i + 24 of the sum meet in check byte i; the XOR relies on
    // passwordCheck starting as zeros.
    for (size_t i = 0; i < sum.size(); ++i)
        keys.passwordCheck[i % rar5CheckSize] ^= sum[i];

    wipe(&mac, sizeof mac);
    wipe(link.data(), link.size());
    wipe(sum.data(), sum.size());
    wipe(secret.data(), secret.size());
    return keys;
}

} // namespace

std::optional<Rar5Keys> deriveRar5Keys(
    std::string_view password, std::span<const uint8_t, rar5SaltSize> salt, unsigned log2Count)
{
    // Tested before any work, which also keeps the shift by log2Count within 64 bits; a refused
    // count does not raise the counter.
    if (log2Count > rar5MaxLog2Count)
        return std::nullopt;
    ++derivations;
    Rar5Keys keys;
    deriveWhileWaiting([&] { keys = deriveAlongTheChain(password, salt, log2Count); });
    return keys;
}

uint64_t rar5KeyDerivations()
{
    return derivations.load();
}

PasswordCheck checkRar5Password(const Rar5Keys& keys, std::span<const uint8_t> stored)
{
    if (stored.size() != rar5CheckSize && stored.size() != rar5CheckSize + rar5CheckSumSize)
        return PasswordCheck::Unusable;
    // The record's own checksum is judged first, so that a damaged check value is not reported as
    // a wrong password.
    if (stored.size() == rar5CheckSize + rar5CheckSumSize) {
        uint8_t digest[SHA256_DIGEST_SIZE];
        sha256_ctx hash;
        sha256_init(&hash);
        sha256_update(&hash, rar5CheckSize, stored.data());
        sha256_digest(&hash, sizeof digest, digest);
        if (!std::equal(digest, digest + rar5CheckSumSize, stored.begin() + rar5CheckSize))
            return PasswordCheck::Unusable;
    }
    // memeql_sec takes the same time wherever the bytes differ.
    return memeql_sec(keys.passwordCheck.data(), stored.data(), rar5CheckSize) ? PasswordCheck::Matches
                                                                               : PasswordCheck::WrongPassword;
}

namespace {

Block keyedDigest(const Rar5Keys& keys, const uint8_t* data, size_t size)
{
    hmac_sha256_ctx mac;
    hmac_sha256_set_key(&mac, keys.hashKey.size(), keys.hashKey.data());
    hmac_sha256_update(&mac, size, data);
    Block digest;
    hmac_sha256_digest(&mac, digest.size(), digest.data());
    wipe(&mac, sizeof mac);
    return digest;
}

} // namespace

uint32_t keyedCrc32(const Rar5Keys& keys, uint32_t crc)
{
    const uint8_t bytes[4] = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8),
        static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 24)};
    Block digest = keyedDigest(keys, bytes, sizeof bytes);
    uint32_t folded = 0;
    // Byte 5 of the digest, for instance, lands in bits 8 to 15, since 5 % 4 is 1.
    for (size_t i = 0; i < digest.size(); ++i)
        folded ^= static_cast<uint32_t>(digest[i]) << (8 * (i % 4));
    return folded;
}

Blake2spDigest keyedBlake2sp(const Rar5Keys& keys, std::span<const uint8_t, blake2spSize> digest)
{
    return keyedDigest(keys, digest.data(), digest.size());
}

} // namespace unrar::crypto
