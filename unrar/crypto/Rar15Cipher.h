// The cipher of RAR 1.5 archives (files whose unpack version is 1.5): a stream cipher on bytes.
// Four 16-bit key words start from the CRC-32 of the password and from its bytes; before each
// byte they step with the CRC-32 table, and the byte is XORed with the high byte of the first.
// It encrypts file data only, byte for byte, without padding; the headers stay plain. The password
// is taken as its 8-bit bytes, all of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace unrar::crypto {

class Rar15Decryptor {
public:
    explicit Rar15Decryptor(std::string_view password);
    ~Rar15Decryptor();
    Rar15Decryptor(const Rar15Decryptor&) = default;
    Rar15Decryptor& operator=(const Rar15Decryptor&) = default;

    // Decrypts `data` in place, in order from the start of a file's data, and returns its size: a
    // byte cipher takes every byte, so pieces of any size decrypt as the whole does. Encrypting is
    // the same operation.
    size_t decrypt(std::span<uint8_t> data);

private:
    uint8_t nextKeyByte();

    std::array<uint16_t, 4> keys_;
};

} // namespace unrar::crypto
