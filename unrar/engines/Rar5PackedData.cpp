/*
 * Streams a file's packed bytes in order, decrypting them in whole cipher blocks while letting the
 * caller ask for any count.
 */
#include "unrar/engines/Rar5PackedData.h"

#include "unrar/LayerFailure.h"
#include "unrar/unrar.h"

#include <algorithm>
#include <cstring>

namespace unrar {

Rar5PackedData::Rar5PackedData(VolumeReader& volumes, const ArchiveEntry& entry, const crypto::Rar5Keys* keys)
    : data_(volumes, entry, nullptr)
{
    if (keys == nullptr)
        return;
    if (data_.size() % crypto::aesBlockSize != 0)
        fail(ERAR_BAD_DATA, entry.name, "decrypting: the data is not a whole number of blocks");
    decryptor_.emplace(keys->aesKey, entry.encryption->iv);
}

size_t Rar5PackedData::read(uint8_t* buffer, size_t count)
{
    if (!decryptor_)
        return data_.read(buffer, count);
    if (heldFrom_ == heldTo_ && count < crypto::aesBlockSize) {
        heldFrom_ = 0;
        heldTo_ = data_.read(held_.data(), held_.size());
        decryptor_->decrypt(std::span<uint8_t>(held_.data(), heldTo_));
    }
    // Held bytes go out before new data is read, or the order would break. After a read of 5, a
    // request for 100 returns the 11 left over, and the next one asks for 96.
    if (heldFrom_ < heldTo_) {
        size_t given = std::min(count, heldTo_ - heldFrom_);
        std::memcpy(buffer, held_.data() + heldFrom_, given);
        heldFrom_ += given;
        return given;
    }
    size_t got = data_.read(buffer, count - count % crypto::aesBlockSize);
    decryptor_->decrypt(std::span<uint8_t>(buffer, got));
    return got;
}

} // namespace unrar
