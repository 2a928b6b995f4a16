// Archives with encrypted headers, assembled block by block from the blocks of RawRarBlocks.h
// and encrypted with Nettle: RAR 5 blocks under AES-256 with the key of an archive encryption
// header, each behind its IV; RAR 3.x/4.x blocks under AES-128, each behind its salt. The keys
// come from the crypto unit's derivations, which have tests of their own.
#pragma once

#include "tests/support/RawRarBlocks.h"
#include "unrar/crypto/Rar3Key.h"
#include "unrar/crypto/Rar5Key.h"

#include <nettle/aes.h>
#include <nettle/cbc.h>
#include <nettle/sha2.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace encrar {

using Iv = std::array<uint8_t, 16>;
using Rar3Salt = std::array<uint8_t, 8>;

template <size_t Size> std::array<uint8_t, Size> filled(uint8_t first)
{
    std::array<uint8_t, Size> bytes{};
    for (size_t i = 0; i < Size; ++i)
        bytes[i] = static_cast<uint8_t>(first + i * 7);
    return bytes;
}

template <size_t Size> std::string text(const std::array<uint8_t, Size>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// `data` padded with zeros to whole 16-byte blocks and encrypted in CBC mode.
inline std::string aes256Cbc(const std::array<uint8_t, 32>& key, const Iv& iv, std::string data)
{
    data.resize((data.size() + 15) / 16 * 16, '\0');
    aes256_ctx cipher;
    aes256_set_encrypt_key(&cipher, key.data());
    Iv chain = iv;
    auto* bytes = reinterpret_cast<uint8_t*>(data.data());
    cbc_encrypt(
        &cipher, reinterpret_cast<nettle_cipher_func*>(aes256_encrypt), 16, chain.data(), data.size(), bytes, bytes);
    return data;
}

inline std::string aes128Cbc(const std::array<uint8_t, 16>& key, const Iv& iv, std::string data)
{
    data.resize((data.size() + 15) / 16 * 16, '\0');
    aes128_ctx cipher;
    aes128_set_encrypt_key(&cipher, key.data());
    Iv chain = iv;
    auto* bytes = reinterpret_cast<uint8_t*>(data.data());
    cbc_encrypt(
        &cipher, reinterpret_cast<nettle_cipher_func*>(aes128_encrypt), 16, chain.data(), data.size(), bytes, bytes);
    return data;
}

// An archive as it is put together, and where each of its blocks ends (data included): the only
// places where a cut leaves an archive that reads as whole.
struct Assembled {
    std::string bytes;
    std::set<size_t> blockEnds;

    void add(const std::string& block)
    {
        bytes += block;
        blockEnds.insert(bytes.size());
    }
};

// RAR 5: the keys of one password, salt and count, and the blocks that use them.
class Rar5Encryption {
public:
    Rar5Encryption(const std::string& password, unsigned log2Count, uint8_t saltSeed = 0x30)
        : salt_(filled<16>(saltSeed)), count_(log2Count),
          derived_(*unrar::crypto::deriveRar5Keys(password, salt_, count_))
    {
    }

    const unrar::crypto::Rar5Keys& keys() const { return derived_; }

    // The password check value as records store it: 8 bytes and the first 4 of their SHA-256.
    std::string checkValue() const
    {
        std::array<uint8_t, 32> digest{};
        sha256_ctx hash;
        sha256_init(&hash);
        sha256_update(&hash, derived_.passwordCheck.size(), derived_.passwordCheck.data());
        sha256_digest(&hash, digest.size(), digest.data());
        return text(derived_.passwordCheck) + std::string(digest.begin(), digest.begin() + 4);
    }

    // The fields of the archive encryption header, which stands plain before every encrypted block.
    std::string encryptionRecord(bool withCheck = true, uint64_t version = 0) const
    {
        return rawrar::vint(version) + rawrar::vint(withCheck ? 1 : 0) + std::string(1, static_cast<char>(count_))
            + text(salt_) + (withCheck ? checkValue() : "");
    }

    std::string encryptionHeader(bool withCheck = true, uint64_t version = 0) const
    {
        return rawrar::rar5Block(4, 0, encryptionRecord(withCheck, version));
    }

    // A block as it is stored behind the encryption header: its IV, then the block encrypted.
    std::string encrypted(const std::string& block, uint8_t ivSeed) const
    {
        const Iv iv = filled<16>(ivSeed);
        return text(iv) + aes256Cbc(derived_.aesKey, iv, block);
    }

    // A file's encryption record, as an extra area of its own.
    std::string fileRecord(const Iv& iv, bool keyedChecksums) const
    {
        std::string record = rawrar::vint(0) + rawrar::vint(1 | (keyedChecksums ? 2 : 0))
            + std::string(1, static_cast<char>(count_)) + text(salt_) + text(iv) + checkValue();
        return rawrar::vint(record.size() + 1) + rawrar::vint(1) + record;
    }

    // A file's CRC-32 as its header keeps it.
    uint32_t storedCrc(const std::string& data, bool keyedChecksums) const
    {
        uint32_t crc = rarwriter::crc32(0, data.data(), data.size());
        return keyedChecksums ? unrar::crypto::keyedCrc32(derived_, crc) : crc;
    }

    // A stored file whose data is encrypted with the file's own IV, header and data in one.
    std::string encryptedFile(const std::string& name, const std::string& data, uint8_t ivSeed, bool keyed) const
    {
        const Iv iv = filled<16>(ivSeed);
        const std::string cipher = aes256Cbc(derived_.aesKey, iv, data);
        const std::string block = rawrar::rar5Block(2, rawrar::HasData,
            rawrar::rar5FileBody(name, data.size(), storedCrc(data, keyed)), cipher.size(), fileRecord(iv, keyed));
        return encrypted(block, static_cast<uint8_t>(ivSeed + 1)) + cipher;
    }

    // The archive comment as the archiver stores it under encrypted headers: the text and a NUL,
    // padded and encrypted, its size and CRC counting the padding.
    std::string encryptedComment(const std::string& comment, uint8_t ivSeed) const
    {
        const Iv iv = filled<16>(ivSeed);
        std::string padded = comment + '\0';
        padded.resize((padded.size() + 15) / 16 * 16, '\x5A');
        const std::string cipher = aes256Cbc(derived_.aesKey, iv, padded);
        const std::string block = rawrar::rar5Block(3, rawrar::HasData,
            rawrar::rar5FileBody("CMT", padded.size(), storedCrc(padded, false)), cipher.size(), fileRecord(iv, false));
        return encrypted(block, static_cast<uint8_t>(ivSeed + 1)) + cipher;
    }

private:
    std::array<uint8_t, 16> salt_;
    unsigned count_;
    unrar::crypto::Rar5Keys derived_;
};

// RAR 3.x/4.x block flags.
enum : uint16_t {
    Rar4HasData = 0x8000,
    Rar4Encrypted = 0x0004,
    Rar4Directory = 0x00E0,
    Rar4Salt = 0x0400,
    Rar4MainEncryptedHeaders = 0x0080,
};

// The fields of a RAR 3.x/4.x file or service header for stored data from a Unix host, with
// the salt field when a salt is given.
inline std::string rar4FileFields(const std::string& name, uint64_t packedSize, uint64_t unpackedSize, uint32_t crc,
    uint32_t attributes, const std::optional<Rar3Salt>& salt = {})
{
    using rawrar::littleEndian;
    return littleEndian(packedSize, 4) + littleEndian(unpackedSize, 4) + std::string(1, '\x03') + littleEndian(crc, 4)
        + littleEndian(0x5A210000, 4) + std::string(1, '\x1D') + std::string(1, '\x30') + littleEndian(name.size(), 2)
        + littleEndian(attributes, 4) + name + (salt ? text(*salt) : "");
}

// RAR 3.x/4.x: the keys of one password, kept per salt, and the blocks that use them.
class Rar3Encryption {
public:
    explicit Rar3Encryption(const std::string& text) : password_(text) { }

    const unrar::crypto::Rar3Key& keyFor(const Rar3Salt& salt)
    {
        auto known = keys_.find(salt);
        if (known == keys_.end())
            known = keys_.emplace(salt, unrar::crypto::deriveRar3Key(password_, salt)).first;
        return known->second;
    }

    // A block as it is stored behind an encrypted-headers main header: its salt, then the block
    // encrypted under the key and IV of that salt.
    std::string encrypted(const std::string& block, const Rar3Salt& salt)
    {
        const unrar::crypto::Rar3Key& key = keyFor(salt);
        return text(salt) + aes128Cbc(key.key, key.iv, block);
    }

    // Data encrypted as a file's, under the salt of its header.
    std::string encryptedData(const std::string& data, const Rar3Salt& salt)
    {
        const unrar::crypto::Rar3Key& key = keyFor(salt);
        return aes128Cbc(key.key, key.iv, data);
    }

private:
    std::string password_;
    std::map<Rar3Salt, unrar::crypto::Rar3Key> keys_;
};

} // namespace encrar
