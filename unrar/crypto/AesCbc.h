// AES-CBC decryption that runs over a stream in pieces: RAR 5 encrypts with AES-256, RAR 3.x/4.x
// with AES-128, both in CBC mode and both in whole 16-byte blocks. The decryptor keeps the last
// ciphertext block it saw, so a caller can hand over the data as it reads it; and since a CBC block
// needs only the ciphertext block before it, decryption can start at any block of the data, given
// that block before it (or the IV for the first one). Nettle does the AES, on the processor's AES
// instructions where it has them.
#pragma once

#include <nettle/aes.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace unrar::crypto {

constexpr size_t aesBlockSize = 16;

template <size_t KeySize> class AesCbcDecryptor {
    static_assert(KeySize == 16 || KeySize == 32, "RAR uses AES-128 and AES-256 only");

public:
    // `chainStart` is the IV to decrypt from the start of the data, or the ciphertext block just
    // before the block decryption is to start at.
    AesCbcDecryptor(std::span<const uint8_t, KeySize> key, std::span<const uint8_t, aesBlockSize> chainStart);
    ~AesCbcDecryptor();
    AesCbcDecryptor(const AesCbcDecryptor&) = default;
    AesCbcDecryptor& operator=(const AesCbcDecryptor&) = default;

    // Decrypts the whole blocks at the front of `data` in place and returns how many bytes that
    // is (the size rounded down to 16). Bytes past the last whole block are left as they are: the
    // caller hands them over again at the front of the next piece.
    size_t decrypt(std::span<uint8_t> data);
    // The same from `source` into `destination`, over as many whole blocks as both have room for.
    // The two must not overlap unless they are the same bytes.
    size_t decrypt(std::span<const uint8_t> source, std::span<uint8_t> destination);

    // Goes on from another point of the data: the next block decrypted is the one after
    // `previousBlock` (the IV for the first block).
    void restartAfter(std::span<const uint8_t, aesBlockSize> previousBlock);
    // The ciphertext block the next block is chained to: the last one decrypted, or the IV.
    const std::array<uint8_t, aesBlockSize>& chain() const { return chainBlock_; }

private:
    using Schedule = std::conditional_t<KeySize == 16, aes128_ctx, aes256_ctx>;
    Schedule schedule_;
    std::array<uint8_t, aesBlockSize> chainBlock_;
};

using Aes128CbcDecryptor = AesCbcDecryptor<16>;
using Aes256CbcDecryptor = AesCbcDecryptor<32>;

extern template class AesCbcDecryptor<16>;
extern template class AesCbcDecryptor<32>;

} // namespace unrar::crypto
