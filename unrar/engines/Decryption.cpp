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
    if (last) {
        crypto::wipe(last->password.data(), last->password.size());
        crypto::wipe(&last->keys, sizeof last->keys);
    }
}

const crypto::Rar5Keys& FileKeys::keysFor(const ArchiveEntry& entry, const std::string& password)
{
    const FileEncryption& record = *entry.encryption;
    bool known = last && last->password == password && last->salt == record.salt && last->log2Count == record.log2Count;
    if (!known) {
        std::optional<crypto::Rar5Keys> keys = crypto::deriveRar5Keys(password, record.salt, record.log2Count);
        if (!keys)
            fail(ERAR_BAD_DATA, entry.name, "deriving the key: the archive asks for too many iterations");
        last = Derived{password, record.salt, record.log2Count, *keys};
    }
    if (!record.check.empty()) {
        switch (crypto::checkRar5Password(last->keys, record.check)) {
        case crypto::PasswordCheck::Matches: break;
        case crypto::PasswordCheck::WrongPassword:
            fail(ERAR_BAD_PASSWORD, entry.name, "checking the password: it is wrong");
        case crypto::PasswordCheck::Unusable:
            fail(ERAR_BAD_DATA, entry.name, "checking the password: the check value is damaged");
        }
    }
    return last->keys;
}

DecryptingData::DecryptingData(const crypto::Rar5Keys& keys, const FileEncryption& encryption, uint64_t plainSize,
    UnpackedData& plainData, std::string entryName)
    : decryptor(keys.aesKey, encryption.iv), left(plainSize), plain(plainData), name(std::move(entryName))
{
}

void DecryptingData::accept(const unsigned char* data, size_t size)
{
    buffer.insert(buffer.end(), data, data + size);
    size_t whole = decryptor.decrypt(std::span<uint8_t>(buffer.data(), buffer.size()));
    size_t handed = static_cast<size_t>(std::min<uint64_t>(whole, left));
    if (handed > 0)
        plain.accept(buffer.data(), handed);
    left -= handed;
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(whole));
}

void DecryptingData::finish() const
{
    if (!buffer.empty() || left > 0)
        fail(ERAR_BAD_DATA, name, "decrypting: the data does not end with a whole block");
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
