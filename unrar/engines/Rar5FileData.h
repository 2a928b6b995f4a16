// A RAR 5 file's packed data, joined from its parts in the volumes that hold them and decrypted
// with AES-256-CBC when the file is encrypted. The cipher's blocks run on from one part into the
// next: only the reads are cut where a volume ends. It is read in two ways: in order, piece by
// piece, to be decoded; and at any offset, a few bytes at a time, to find where the compressed
// data ends. Since a CBC block needs only the ciphertext block before it, the second way decrypts
// no more than the blocks it returns.
#pragma once

#include "unrar/crypto/AesCbc.h"
#include "unrar/crypto/Rar5Key.h"
#include "unrar/engines/PackedData.h"
#include "unrar/headers/ArchiveEntry.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace unrar {

class Rar5FileData {
public:
    // `keys` is null for data that is not encrypted. Throws ERAR_BAD_DATA when encrypted data is
    // not a whole number of blocks.
    Rar5FileData(VolumeReader& volumes, const ArchiveEntry& entry, const crypto::Rar5Keys* keys);

    uint64_t size() const { return total_; }
    // Up to `count` plain bytes at `offset`, fewer only at the end of the data.
    size_t plainAt(uint64_t offset, uint8_t* buffer, size_t count);
    // The next plain bytes in order: `count` of them, a multiple of 16 for encrypted data, unless
    // the data ends first; 0 at its end.
    size_t next(uint8_t* buffer, size_t count);

private:
    // Throws ERAR_BAD_DATA when a volume ends inside the data.
    void readRaw(uint64_t offset, uint8_t* buffer, size_t count);

    VolumeReader& volumes_;
    std::string name_;
    std::vector<DataPart> parts_;
    uint64_t total_ = 0;
    std::optional<crypto::Aes256CbcDecryptor> inOrder_; // chained through the reads of next()
    std::optional<crypto::Aes256CbcDecryptor> atOffset_;
    std::array<uint8_t, crypto::aesBlockSize> iv_{};
    uint64_t position_ = 0; // of next()
};

} // namespace unrar
