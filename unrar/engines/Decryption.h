// Decrypting RAR 5 files: the keys of a file's encryption record, checked against the password
// check value before any data is read, and a sink that turns the encrypted data into plain bytes
// on its way to the file. The keys of the last records are kept, per salt and count: an archive's
// files usually share one salt, but each may have its own, and a solid run decoded again must not
// derive them again.
#pragma once

#include "unrar/crypto/AesCbc.h"
#include "unrar/crypto/Rar5Key.h"
#include "unrar/engines/Engines.h"
#include "unrar/headers/ArchiveEntry.h"
#include "unrar/input/InputFile.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace unrar {

class FileKeys {
public:
    // The keys for `entry`'s encryption record under `password`. Throws ERAR_BAD_PASSWORD when
    // the record's check value says the password is wrong, ERAR_BAD_DATA when the record is
    // damaged.
    const crypto::Rar5Keys& keysFor(const ArchiveEntry& entry, const std::string& password);
    ~FileKeys();

private:
    struct Derived {
        std::string password;
        std::array<uint8_t, 16> salt{};
        unsigned log2Count = 0;
        crypto::Rar5Keys keys;
    };
    static constexpr size_t mostKept = 16;
    std::deque<Derived> known_;
};

// Decrypts whole 16-byte blocks as they come and hands on the first `plainSize` bytes: the
// encrypted data is padded to a whole block.
class DecryptingData final : public UnpackedData {
public:
    DecryptingData(const crypto::Rar5Keys& keys, const FileEncryption& encryption, uint64_t plainSize,
        UnpackedData& plain, std::string name);
    void accept(const unsigned char* data, size_t size) override;
    // Throws ERAR_BAD_DATA when the data did not end with a whole block.
    void finish() const;

private:
    crypto::Aes256CbcDecryptor decryptor_;
    uint64_t left_;
    UnpackedData& plain_;
    std::string name_;
    std::vector<uint8_t> buffer_;
};

// The checksums an encrypted file stores are keyed where its record says so.
uint32_t storedFormOfCrc(const ArchiveEntry& entry, const crypto::Rar5Keys* keys, uint32_t crc);
crypto::Blake2spDigest storedFormOfBlake2(
    const ArchiveEntry& entry, const crypto::Rar5Keys* keys, const crypto::Blake2spDigest& digest);

} // namespace unrar
