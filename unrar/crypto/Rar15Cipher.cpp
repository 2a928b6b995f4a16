/*
 * Turns the password into four 16-bit words and XORs the data with the key bytes they yield. The
 * words step once a byte and never take in the data, so a decryptor must see a file's bytes in
 * order, without gaps, and a new file needs a fresh one.
 */
#include "unrar/crypto/Rar15Cipher.h"

#include "unrar/crypto/CrcTable.h"
#include "unrar/crypto/Wipe.h"

namespace unrar::crypto {
namespace {

uint16_t rotateRightOne(uint16_t value)
{
    return static_cast<uint16_t>((value >> 1) | (value << 15));
}

} // namespace

Rar15Decryptor::Rar15Decryptor(std::string_view password)
{
    // The CRC-32 register over the password, without the final inversion.
    uint32_t crc = 0xFFFFFFFF;
    for (char c : password)
        crc = crcTable[(crc ^ static_cast<uint8_t>(c)) & 0xFF] ^ (crc >> 8);
    // The low half of the register goes to the first word and the high half to the second.
    keys_ = {static_cast<uint16_t>(crc), static_cast<uint16_t>(crc >> 16), 0, 0};
    for (char c : password) {
        uint8_t byte = static_cast<uint8_t>(c);
        keys_[2] ^= static_cast<uint16_t>(byte ^ crcTable[byte]);
        keys_[3] += static_cast<uint16_t>(byte + (crcTable[byte] >> 16));
    }
    wipe(&crc, sizeof crc);
}

Rar15Decryptor::~Rar15Decryptor()
{
    wipe(keys_.data(), sizeof keys_);
}

uint8_t Rar15Decryptor::nextKeyByte()
{
    // The order of these steps matters, since later ones use words just changed. Sums and
    // differences wrap at 16 bits.
    keys_[0] += 0x1234;
    uint32_t mix = crcTable[(keys_[0] >> 1) & 0xFF];
    keys_[1] ^= static_cast<uint16_t>(mix);
    keys_[2] -= static_cast<uint16_t>(mix >> 16);
    keys_[0] ^= keys_[2];
    keys_[3] = rotateRightOne(rotateRightOne(keys_[3]) ^ keys_[1]);
    keys_[0] ^= keys_[3];
    return static_cast<uint8_t>(keys_[0] >> 8);
}

size_t Rar15Decryptor::decrypt(std::span<uint8_t> data)
{
    for (uint8_t& byte : data)
        byte ^= nextKeyByte();
    return data.size();
}

} // namespace unrar::crypto
