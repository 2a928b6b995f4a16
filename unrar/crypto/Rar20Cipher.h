// The cipher of RAR 2.x archives (files whose unpack version is 2.0 up to 2.8): a 32-round Feistel
// cipher on 16-byte blocks whose substitution table and four key words come from the password, and
// whose key words change after every block with the CRC-32 table entries of that block's
// ciphertext. It encrypts file data only, padded to whole blocks; the headers stay plain.
// The password is hashed as its 8-bit bytes, up to 127 of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace unrar::crypto {

constexpr size_t rar20BlockSize = 16;

class Rar20Decryptor {
public:
    explicit Rar20Decryptor(std::string_view password);
    ~Rar20Decryptor();
    Rar20Decryptor(const Rar20Decryptor&) = default;
    Rar20Decryptor& operator=(const Rar20Decryptor&) = default;

    // Decrypts the whole blocks at the front of `data` in place, in order from the start of a
    // file's data, and returns how many bytes that is; the bytes past them are left for the next
    // call, at the front of the next piece.
    size_t decrypt(std::span<uint8_t> data);

private:
    void cryptBlock(uint8_t* block, bool encrypting);
    void updateKeys(const uint8_t* ciphertext);
    uint32_t substitute(uint32_t value) const;

    std::array<uint8_t, 256> table_;
    std::array<uint32_t, 4> keys_;
};

} // namespace unrar::crypto
