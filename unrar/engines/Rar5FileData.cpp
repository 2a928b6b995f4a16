/*
 * Presents the parts of a packed file as one range of offsets and decrypts it when keys are given.
 * Both ways of reading fetch their bytes through readRaw, which maps an offset in the joined data
 * to volumes and parts. Each way has a decryptor of its own, so a read at some offset does not
 * disturb the cipher chain of the reads in order.
 */
#include "unrar/engines/Rar5FileData.h"

#include "unrar/LayerFailure.h"
#include "unrar/unrar.h"

#include <algorithm>
#include <span>

namespace unrar {

Rar5FileData::Rar5FileData(VolumeReader& volumeReader, const ArchiveEntry& entry, const crypto::Rar5Keys* keys)
    : volumes_(volumeReader), name_(entry.name), parts_(entry.parts)
{
    for (const DataPart& part : parts_)
        total_ += part.size;
    if (keys == nullptr)
        return;
    if (total_ % crypto::aesBlockSize != 0)
        fail(ERAR_BAD_DATA, name_, "decrypting: the data is not a whole number of blocks");
    // Keys may only be passed for an entry that has an encryption record, since the IV is taken
    // from it unchecked.
    iv_ = entry.encryption->iv;
    inOrder_.emplace(keys->aesKey, iv_);
    atOffset_.emplace(keys->aesKey, iv_);
}

void Rar5FileData::readRaw(uint64_t offset, uint8_t* buffer, size_t count)
{
    uint64_t partStart = 0;
    for (const DataPart& part : parts_) {
        if (count == 0)
            return;
        uint64_t partEnd = partStart + part.size;
        // Parts that end at or before the offset are passed over, empty ones included. With parts
        // of 100 and 50 bytes, a read of 20 at offset 90 takes 10 from the first; the offset is
        // then 100, the start of the second.
        if (offset < partEnd) {
            size_t wanted = static_cast<size_t>(std::min<uint64_t>(count, partEnd - offset));
            uint64_t inPart = offset - partStart;
            if (volumes_.volume(part.volumeIndex).readAt(part.offset + inPart, buffer, wanted) != wanted)
                fail(ERAR_BAD_DATA, name_, "reading the packed data: the archive ends inside it");
            buffer += wanted;
            offset += wanted;
            count -= wanted;
        }
        partStart = partEnd;
    }
    if (count != 0)
        fail(ERAR_BAD_DATA, name_, "reading the packed data: past its end");
}

size_t Rar5FileData::plainAt(uint64_t offset, uint8_t* buffer, size_t count)
{
    if (offset >= total_)
        return 0;
    count = static_cast<size_t>(std::min<uint64_t>(count, total_ - offset));
    if (!atOffset_) {
        readRaw(offset, buffer, count);
        return count;
    }
    constexpr uint64_t block = crypto::aesBlockSize;
    // For 5 bytes at offset 20, the block decrypted is 16 to 32 and reading starts at 0 to get the
    // block before it. The result is copied from 4 bytes into the decrypted block.
    uint64_t first = offset / block * block;
    uint64_t end = std::min(total_, (offset + count + block - 1) / block * block);
    // The block before the first one decrypted chains it; the IV stands before the first block.
    uint64_t rawStart = first == 0 ? 0 : first - block;
    std::vector<uint8_t> raw(static_cast<size_t>(end - rawStart));
    readRaw(rawStart, raw.data(), raw.size());
    std::span<uint8_t> blocks(raw);
    if (first == 0) {
        atOffset_->restartAfter(iv_);
    } else {
        atOffset_->restartAfter(blocks.first<crypto::aesBlockSize>());
        blocks = blocks.subspan(block);
    }
    atOffset_->decrypt(blocks);
    std::copy_n(blocks.begin() + static_cast<std::ptrdiff_t>(offset - first), count, buffer);
    return count;
}

size_t Rar5FileData::next(uint8_t* buffer, size_t count)
{
    count = static_cast<size_t>(std::min<uint64_t>(count, total_ - position_));
    readRaw(position_, buffer, count);
    position_ += count;
    // A short read is fine at the end, because encrypted data has a whole number of blocks.
    // Elsewhere, a count that is no multiple of 16 would break the chain between calls.
    if (inOrder_ && inOrder_->decrypt(std::span<uint8_t>(buffer, count)) != count)
        fail(ERAR_BAD_DATA, name_, "decrypting: the data was not read in whole blocks");
    return count;
}

} // namespace unrar
