#include "unrar/crypto/AesCbc.h"

#include "unrar/crypto/Wipe.h"

#include <nettle/cbc.h>

#include <algorithm>

namespace unrar::crypto {
namespace {

void setDecryptKey(aes128_ctx& schedule, const uint8_t* key)
{
    aes128_set_decrypt_key(&schedule, key);
}

void setDecryptKey(aes256_ctx& schedule, const uint8_t* key)
{
    aes256_set_decrypt_key(&schedule, key);
}

// The block function Nettle's CBC calls, over as many blocks as it is given.
template <size_t KeySize>
void decryptBlocks(const void* schedule, size_t length, uint8_t* destination, const uint8_t* source)
{
    if constexpr (KeySize == 16)
        aes128_decrypt(static_cast<const aes128_ctx*>(schedule), length, destination, source);
    else
        aes256_decrypt(static_cast<const aes256_ctx*>(schedule), length, destination, source);
}

} // namespace

template <size_t KeySize>
AesCbcDecryptor<KeySize>::AesCbcDecryptor(
    std::span<const uint8_t, KeySize> key, std::span<const uint8_t, aesBlockSize> chainStart)
{
    setDecryptKey(schedule_, key.data());
    std::copy(chainStart.begin(), chainStart.end(), chainBlock_.begin());
}

// The key schedule is the key itself in another form: it is not left behind in freed memory.
template <size_t KeySize> AesCbcDecryptor<KeySize>::~AesCbcDecryptor()
{
    wipe(&schedule_, sizeof schedule_);
}

template <size_t KeySize> size_t AesCbcDecryptor<KeySize>::decrypt(std::span<uint8_t> data)
{
    return decrypt(data, data);
}

template <size_t KeySize>
size_t AesCbcDecryptor<KeySize>::decrypt(std::span<const uint8_t> source, std::span<uint8_t> destination)
{
    size_t length = std::min(source.size(), destination.size());
    length -= length % aesBlockSize;
    if (length == 0)
        return 0;
    // Nettle's CBC works on the decrypted blocks all at once when the buffers differ, and through
    // a small buffer of its own when they are the same; either way it leaves the last ciphertext
    // block in `chainBlock_`.
    cbc_decrypt(&schedule_, &decryptBlocks<KeySize>, aesBlockSize, chainBlock_.data(), length, destination.data(),
        source.data());
    return length;
}

template <size_t KeySize>
void AesCbcDecryptor<KeySize>::restartAfter(std::span<const uint8_t, aesBlockSize> previousBlock)
{
    std::copy(previousBlock.begin(), previousBlock.end(), chainBlock_.begin());
}

template class AesCbcDecryptor<16>;
template class AesCbcDecryptor<32>;

} // namespace unrar::crypto
