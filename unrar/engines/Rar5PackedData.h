// A RAR 5 file's packed data as one stream: its parts joined over the volumes (PackedData) and,
// for an encrypted file, decrypted on the way with AES-256-CBC under the keys of its encryption
// record. The cipher's blocks run on from one part into the next; the stream ends with the
// padding of the last block, which the decoder never reaches: it stops at the last compressed
// block.
#pragma once

#include "unrar/crypto/AesCbc.h"
#include "unrar/crypto/Rar5Key.h"
#include "unrar/engines/PackedData.h"

#include <optional>

namespace unrar {

class Rar5PackedData {
public:
    // `keys` is null for data that is not encrypted. Throws ERAR_BAD_DATA when encrypted data is
    // not a whole number of blocks.
    Rar5PackedData(VolumeReader& volumes, const ArchiveEntry& entry, const crypto::Rar5Keys* keys);

    uint64_t size() const { return data_.size(); }
    // The next plain bytes, at most `count` of them (for encrypted data a multiple of 16 unless
    // `count` is less, when one block is kept back for the next call); 0 at the end. Throws
    // ERAR_BAD_DATA when a volume ends inside the data.
    size_t read(uint8_t* buffer, size_t count);

private:
    PackedData data_;
    std::optional<crypto::Aes256CbcDecryptor> decryptor_;
    std::array<uint8_t, crypto::aesBlockSize> held_{};
    size_t heldFrom_ = 0;
    size_t heldTo_ = 0;
};

} // namespace unrar
