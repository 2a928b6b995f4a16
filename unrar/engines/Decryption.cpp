#include "unrar/engines/Decryption.h"

#include "unrar/LayerFailure.h"
#include "unrar/crypto/Wipe.h"
#include "unrar/unrar.h"

#include <algorithm>
#include <cstring>

namespace unrar {

FileKeys::~FileKeys()
{
    // The keys and the password copy go with the session; nothing of them stays in freed memory.
    if (last_) {
        crypto::wipe(last_->password.data(), last_->password.size());
        crypto::wipe(&last_->keys, sizeof last_->keys);
    }
}

const crypto::Rar5Keys& FileKeys::keysFor(const ArchiveEntry& entry, const std::string& password)
{
    const FileEncryption& record = *entry.encryption;
    bool known
        = last_ && last_->password == password && last_->salt == record.salt && last_->log2Count == record.log2Count;
    if (!known) {
        std::optional<crypto::Rar5Keys> keys = crypto::deriveRar5Keys(password, record.salt, record.log2Count);
        if (!keys)
            fail(ERAR_BAD_DATA, entry.name, "deriving the key: the archive asks for too many iterations");
        last_ = Derived{password, record.salt, record.log2Count, *keys};
    }
    if (!record.check.empty()) {
        switch (crypto::checkRar5Password(last_->keys, record.check)) {
        case crypto::PasswordCheck::Matches: break;
        case crypto::PasswordCheck::WrongPassword:
            fail(ERAR_BAD_PASSWORD, entry.name, "checking the password: it is wrong");
        case crypto::PasswordCheck::Unusable:
            fail(ERAR_BAD_DATA, entry.name, "checking the password: the check value is damaged");
        }
    }
    return last_->keys;
}

DecryptingData::DecryptingData(const crypto::Rar5Keys& keys, const FileEncryption& encryption, uint64_t plainSize,
    UnpackedData& plainData, std::string entryName)
    : decryptor_(keys.aesKey, encryption.iv), left_(plainSize), plain_(plainData), name_(std::move(entryName))
{
}

void DecryptingData::accept(const unsigned char* data, size_t size)
{
    buffer_.insert(buffer_.end(), data, data + size);
    size_t whole = decryptor_.decrypt(std::span<uint8_t>(buffer_.data(), buffer_.size()));
    size_t handed = static_cast<size_t>(std::min<uint64_t>(whole, left_));
    if (handed > 0)
        plain_.accept(buffer_.data(), handed);
    left_ -= handed;
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(whole));
}

void DecryptingData::finish() const
{
    if (!buffer_.empty() || left_ > 0)
        fail(ERAR_BAD_DATA, name_, "decrypting: the data does not end with a whole block");
}

uint32_t storedFormOfCrc(const ArchiveEntry& entry, const crypto::Rar5Keys* keys, uint32_t crc)
{
    return keys != nullptr && entry.encryption && entry.encryption->keyedChecksums ? crypto::keyedCrc32(*keys, crc)
                                                                                   : crc;
}

crypto::Blake2spDigest storedFormOfBlake2(
    const ArchiveEntry& entry, const crypto::Rar5Keys* keys, const crypto::Blake2spDigest& digest)
{
    return keys != nullptr && entry.encryption && entry.encryption->keyedChecksums
        ? crypto::keyedBlake2sp(*keys, digest)
        : digest;
}

} // namespace unrar
