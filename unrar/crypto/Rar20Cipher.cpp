/*
 * Derives a substitution table and four key words from the password, then decrypts 16-byte blocks
 * with them. The constructor shuffles the table first and only then encrypts the password with it,
 * which moves the key words on. From there the table stays fixed, while each block's ciphertext
 * changes the key words for the next one. Blocks must therefore come in file order, and a
 * decryptor cannot be reused for another file's data.
 */
#include "unrar/crypto/Rar20Cipher.h"

#include "unrar/crypto/CrcTable.h"
#include "unrar/crypto/Wipe.h"

#include <algorithm>
#include <utility>

namespace unrar::crypto {
namespace {

constexpr int rounds = 32;
constexpr uint32_t initialKeys[4] = {0xD3A3B879, 0x3F6D12F7, 0x7515A235, 0xA4E7F123};
constexpr size_t passwordBytesKept = 127;

// The substitution table every key starts from (a permutation of 0..255), which the password then
// shuffles.
constexpr uint8_t initialTable[256] = {0xD7, 0x13, 0x95, 0x23, 0x49, 0xC5, 0xC0, 0xCD, 0xF9, 0x1C, 0x10, 0x77, 0x30,
    0xDD, 0x02, 0x2A, 0xE8, 0x01, 0xB1, 0xE9, 0x0E, 0x58, 0xDB, 0x19, 0xDF, 0xC3, 0xF4, 0x5A, 0x57, 0xEF, 0x99, 0x89,
    0xFF, 0xC7, 0x93, 0x46, 0x5C, 0x42, 0xF6, 0x0D, 0xD8, 0x28, 0x3E, 0x1D, 0xD9, 0xE6, 0x56, 0x06, 0x47, 0x18, 0xAB,
    0xC4, 0x65, 0x71, 0xDA, 0x7B, 0x5D, 0x5B, 0xA3, 0xB2, 0xCA, 0x43, 0x2C, 0xEB, 0x6B, 0xFA, 0x4B, 0xEA, 0x31, 0xA7,
    0x7D, 0xD3, 0x53, 0x72, 0x9D, 0x90, 0x20, 0xC1, 0x8F, 0x24, 0x9E, 0x7C, 0xF7, 0xBB, 0x59, 0xD6, 0x8D, 0x2F, 0x79,
    0xE4, 0x3D, 0x82, 0xD5, 0xC2, 0xAE, 0xFB, 0x61, 0x6E, 0x36, 0xE5, 0x73, 0x39, 0x98, 0x5E, 0x69, 0xF3, 0xD4, 0x37,
    0xD1, 0xF5, 0x3F, 0x0B, 0xA4, 0xC8, 0x1F, 0x9C, 0x51, 0xB0, 0xE3, 0x15, 0x4C, 0x63, 0x8B, 0xBC, 0x7F, 0x11, 0xF8,
    0x33, 0xCF, 0x78, 0xBD, 0xD2, 0x08, 0xE2, 0x29, 0x48, 0xB7, 0xCB, 0x87, 0xA5, 0xA6, 0x3C, 0x62, 0x07, 0x7A, 0x26,
    0x9B, 0xAA, 0x45, 0xAC, 0xFC, 0xEE, 0x27, 0x86, 0x3B, 0x80, 0xEC, 0x1B, 0xF0, 0x50, 0x83, 0x03, 0x55, 0xCE, 0x91,
    0x4F, 0x9A, 0x8E, 0x9F, 0xDC, 0xC9, 0x85, 0x4A, 0x40, 0x14, 0x81, 0xE0, 0xB9, 0x8A, 0x67, 0xAD, 0xB6, 0x2B, 0x22,
    0xFE, 0x52, 0xC6, 0x97, 0xE7, 0xB4, 0x3A, 0x0A, 0x76, 0x1A, 0x66, 0x0C, 0x32, 0x84, 0x16, 0xBF, 0x88, 0x6F, 0xA2,
    0xB3, 0x2D, 0x04, 0x94, 0x6C, 0xA1, 0x38, 0x4E, 0x7E, 0xF2, 0xDE, 0x0F, 0xAF, 0x92, 0x17, 0x21, 0xF1, 0xB5, 0xBE,
    0x4D, 0xE1, 0x00, 0x2E, 0xA9, 0xBA, 0x44, 0x5F, 0xED, 0x41, 0x35, 0xD0, 0xFD, 0xA8, 0x09, 0x12, 0x64, 0x34, 0x74,
    0xB8, 0xA0, 0x60, 0x6D, 0x25, 0x1E, 0x6A, 0x8C, 0x68, 0x96, 0x05, 0xCC, 0x75, 0x70, 0x54};

uint32_t rotateLeft(uint32_t value, int count)
{
    // The count must lie between 1 and 31, as a shift by 32 is undefined; the callers use 11 and
    // 17.
    return (value << count) | (value >> (32 - count));
}

uint32_t littleEndianWord(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[3]) << 24);
}

void putLittleEndianWord(uint8_t* bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

Rar20Decryptor::Rar20Decryptor(std::string_view password)
{
    std::copy(std::begin(initialKeys), std::end(initialKeys), keys_.begin());
    std::copy(std::begin(initialTable), std::end(initialTable), table_.begin());

    // The password is read in pairs of bytes and in 16-byte blocks, both past its end: what lies
    // there reads as zeros.
    uint8_t secret[passwordBytesKept + 1] = {};
    // At most 127 bytes go into the 128-byte buffer, so the last one is always zero. An odd size
    // can then read secret[i + 1], and the last block can be read whole: with 127 bytes it covers
    // 112 to 127.
    size_t size = std::min(password.size(), passwordBytesKept);
    std::copy_n(password.begin(), size, secret);

    for (unsigned round = 0; round < 256; ++round) {
        for (size_t i = 0; i < size; i += 2) {
            // The difference may wrap below zero; the mask brings it back into the table, so 0x41
            // less 0x42 gives index 0xFF.
            unsigned from = static_cast<uint8_t>(crcTable[(secret[i] - round) & 0xFF]);
            unsigned until = static_cast<uint8_t>(crcTable[(secret[i + 1] + round) & 0xFF]);
            // Walks from one position up to the other, around the end of the table if need be:
            // from 254 until 1 makes three swaps, at 254, 255 and 0. Equal positions make none.
            // Since entries are only swapped, the table stays a permutation.
            for (unsigned step = 1; (from & 0xFF) != until; ++from, ++step)
                std::swap(table_[from & 0xFF], table_[(from + i + step) & 0xFF]);
        }
    }
    // Encrypting the password itself sets the key words going.
    for (size_t i = 0; i < size; i += rar20BlockSize)
        cryptBlock(secret + i, true);
    wipe(secret, sizeof secret);
}

Rar20Decryptor::~Rar20Decryptor()
{
    wipe(table_.data(), table_.size());
    wipe(keys_.data(), sizeof keys_);
}

size_t Rar20Decryptor::decrypt(std::span<uint8_t> data)
{
    // 40 bytes give 32 here, and the last 8 stay encrypted.
    size_t length = data.size() - data.size() % rar20BlockSize;
    for (size_t offset = 0; offset < length; offset += rar20BlockSize)
        cryptBlock(data.data() + offset, false);
    return length;
}

uint32_t Rar20Decryptor::substitute(uint32_t value) const
{
    return uint32_t(table_[value & 0xFF]) | (uint32_t(table_[(value >> 8) & 0xFF]) << 8)
        | (uint32_t(table_[(value >> 16) & 0xFF]) << 16) | (uint32_t(table_[value >> 24]) << 24);
}

void Rar20Decryptor::updateKeys(const uint8_t* ciphertext)
{
    for (size_t i = 0; i < rar20BlockSize; i += 4)
        for (size_t j = 0; j < 4; ++j)
            keys_[j] ^= crcTable[ciphertext[i + j]];
}

// Encryption runs the round keys forwards and decryption backwards; the rest is the same
// Feistel network, after which the key words take in the block's ciphertext.
void Rar20Decryptor::cryptBlock(uint8_t* block, bool encrypting)
{
    uint8_t ciphertext[rar20BlockSize];
    // Kept because decryption overwrites the block in place, and updateKeys needs its ciphertext
    // afterwards.
    std::copy_n(block, rar20BlockSize, ciphertext);
    uint32_t a = littleEndianWord(block) ^ keys_[0];
    uint32_t b = littleEndianWord(block + 4) ^ keys_[1];
    uint32_t c = littleEndianWord(block + 8) ^ keys_[2];
    uint32_t d = littleEndianWord(block + 12) ^ keys_[3];
    for (int i = 0; i < rounds; ++i) {
        // Encryption takes the words as 0, 1, 2, 3 and over again; decryption starts at 31 & 3 = 3
        // and counts down.
        uint32_t key = keys_[(encrypting ? i : rounds - 1 - i) & 3];
        // Both new halves are mixed from c and d alone, which pass on unchanged as a and b. That
        // is why the same rounds with the keys reversed undo them, without an inverse table.
        uint32_t nextC = a ^ substitute((c + rotateLeft(d, 11)) ^ key);
        uint32_t nextD = b ^ substitute((d ^ rotateLeft(c, 17)) + key);
        a = c;
        b = d;
        c = nextC;
        d = nextD;
    }
    // The halves are written crosswise, c and d first, which cancels the last round's exchange and
    // lets one routine serve both directions.
    putLittleEndianWord(block, c ^ keys_[0]);
    putLittleEndianWord(block + 4, d ^ keys_[1]);
    putLittleEndianWord(block + 8, a ^ keys_[2]);
    putLittleEndianWord(block + 12, b ^ keys_[3]);
    // Both directions must feed in the same ciphertext to keep their keys in step: after
    // encrypting it is in the block, after decrypting only in the saved copy.
    updateKeys(encrypting ? block : ciphertext);
}

} // namespace unrar::crypto
