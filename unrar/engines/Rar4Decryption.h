// Decrypting the data of RAR 1.5 to 4.x files (their headers are the walk's business). Files of
// unpack version 2.9 and later are encrypted with AES-128-CBC under a key and IV derived from the
// password and the file's salt; the derivation takes 2^18 SHA-1 rounds, so its result is kept per
// salt. Versions 2.0 to 2.8 use RAR 2.0's own block cipher, RAR 1.5 a byte stream cipher, both
// keyed by the password alone. The block ciphers' data is padded to whole 16-byte blocks, which the
// packed size counts. No format keeps a check value: a wrong password shows only as data that does
// not decode or whose CRC does not match.
#pragma once

#include "unrar/crypto/Rar3Key.h"
#include "unrar/headers/ArchiveEntry.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace unrar {

class Rar4Decryptor {
public:
    virtual ~Rar4Decryptor() = default;
    // Decrypts the whole blocks at the front of `data` in place, going on from the last call, and
    // returns how many bytes that is.
    virtual size_t decrypt(std::span<uint8_t> data) = 0;
    // 16 for the block ciphers, whose data is padded to whole blocks; 1 for RAR 1.5's byte cipher.
    virtual size_t blockSize() const = 0;
};

// Makes the decryptor for an encrypted entry's data, from the start of that data.
using Rar4DecryptorSource = std::function<std::unique_ptr<Rar4Decryptor>(const ArchiveEntry& entry)>;

class Rar4FileKeys {
public:
    Rar4FileKeys() = default;
    Rar4FileKeys(const Rar4FileKeys&) = delete;
    Rar4FileKeys& operator=(const Rar4FileKeys&) = delete;
    ~Rar4FileKeys();

    // The decryptor for the data of `entry`, an encrypted RAR 2.x to 4.x file, under `password`.
    // AES data without a salt (early RAR 2.9 archives wrote it so) has its key from the password
    // alone.
    std::unique_ptr<Rar4Decryptor> decryptorFor(const ArchiveEntry& entry, const std::string& password);
    // Derives and keeps the entry's key now, so that the slow step, and data not decrypted here,
    // come before anything is created.
    void prepare(const ArchiveEntry& entry, const std::string& password);

private:
    using Salt = std::array<uint8_t, crypto::rar3SaltSize>;
    const crypto::Rar3Key& aesKeyFor(const Salt& salt, const std::string& password);
    void forget();

    std::string keysPassword_; // the password the kept keys were derived from
    std::map<Salt, crypto::Rar3Key> aesKeys_;
    std::optional<crypto::Rar3Key> unsaltedKey_;
};

} // namespace unrar
