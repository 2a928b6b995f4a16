// RAR 5 archives of stored files encrypted with real AES-256-CBC (Nettle encrypts, the layer
// decrypts), for the tests of decryption and of the password requests.
#pragma once

#include "tests/support/RarWriter.h"
#include "tests/support/RawRarBlocks.h"
#include "unrar/crypto/Rar5Key.h"

#include <nettle/aes.h>
#include <nettle/cbc.h>
#include <nettle/sha2.h>

#include <array>
#include <string>
#include <vector>

namespace unrartest {

inline constexpr unsigned log2Count = 10; // few iterations: the derivation is not what is tested here

struct Encrypted {
    std::string name;
    std::string plain;
    bool keyedChecksums = true;
    bool withCheckValue = true;
    std::string password;    // empty: the archive's
    bool encrypted = true;   // false: a plain stored file among the encrypted ones
    bool withDataCrc = true; // false: the header keeps no checksum of the data
};

// A RAR 5 archive of stored, encrypted files, under `password`.
inline std::string encryptedArchive(
    const std::vector<Encrypted>& files, const std::string& password, unsigned iterationsLog2 = log2Count)
{
    std::array<uint8_t, 16> salt{};
    for (size_t i = 0; i < salt.size(); ++i)
        salt[i] = static_cast<uint8_t>(0x30 + i);
    const unrar::crypto::Rar5Keys archiveKeys = *unrar::crypto::deriveRar5Keys(password, salt, iterationsLog2);
    std::string archive = std::string(rawrar::rar5Signature, 8) + rawrar::rar5Main(false);
    for (size_t index = 0; index < files.size(); ++index) {
        const Encrypted& file = files[index];
        if (!file.encrypted) {
            const uint32_t plainCrc = rarwriter::crc32(0, file.plain.data(), file.plain.size());
            archive += rawrar::rar5Block(2, rawrar::HasData,
                           rawrar::rar5FileBody(file.name, file.plain.size(), plainCrc), file.plain.size())
                + file.plain;
            continue;
        }
        const unrar::crypto::Rar5Keys keys
            = file.password.empty() ? archiveKeys : *unrar::crypto::deriveRar5Keys(file.password, salt, iterationsLog2);
        std::array<uint8_t, 16> iv{};
        iv.fill(static_cast<uint8_t>(0xA0 + index));
        std::string data = file.plain;
        data.resize((data.size() + 15) / 16 * 16, '\0');
        aes256_ctx cipher;
        aes256_set_encrypt_key(&cipher, keys.aesKey.data());
        std::array<uint8_t, 16> chain = iv;
        cbc_encrypt(&cipher, reinterpret_cast<nettle_cipher_func*>(aes256_encrypt), 16, chain.data(), data.size(),
            reinterpret_cast<uint8_t*>(data.data()), reinterpret_cast<const uint8_t*>(data.data()));

        std::string record = rawrar::vint(0)
            + rawrar::vint((file.withCheckValue ? 1 : 0) | (file.keyedChecksums ? 2 : 0))
            + std::string(1, static_cast<char>(iterationsLog2)) + std::string(salt.begin(), salt.end())
            + std::string(iv.begin(), iv.end());
        if (file.withCheckValue) {
            std::array<uint8_t, 32> digest{};
            sha256_ctx hash;
            sha256_init(&hash);
            sha256_update(&hash, keys.passwordCheck.size(), keys.passwordCheck.data());
            sha256_digest(&hash, digest.size(), digest.data());
            record += std::string(keys.passwordCheck.begin(), keys.passwordCheck.end())
                + std::string(digest.begin(), digest.begin() + 4);
        }
        const std::string extra = rawrar::vint(record.size() + 1) + rawrar::vint(1) + record;
        uint32_t crc = rarwriter::crc32(0, file.plain.data(), file.plain.size());
        if (file.keyedChecksums)
            crc = unrar::crypto::keyedCrc32(keys, crc);
        std::string body = rawrar::rar5FileBody(file.name, file.plain.size(), crc);
        if (!file.withDataCrc) // the fields without the CRC flag (4) and the CRC's 4 bytes
            body = rawrar::vint(0) + rawrar::vint(file.plain.size()) + rawrar::vint(0100644) + rawrar::vint(0)
                + rawrar::vint(1) + rawrar::vint(file.name.size()) + file.name;
        archive += rawrar::rar5Block(2, rawrar::HasData, body, data.size(), extra) + data;
    }
    return archive + rawrar::rar5End(false);
}

} // namespace unrartest
