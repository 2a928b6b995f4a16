/*
 * Supplies the keys for an encrypted entry, decrypts its data on the way to another sink, and
 * converts computed checksums to the form the archive stores. keysFor comes first, since
 * decryption and keyed checksums work from its result. The data then passes through accept() in
 * order, in pieces of any size, and finish() tells whether it ended properly.
 */
#include "unrar/engines/Decryption.h"

#include "unrar/LayerFailure.h"
#include "unrar/crypto/Wipe.h"
#include "unrar/unrar.h"

#include <algorithm>
#include <cstring>

namespace unrar {

namespace {

void wipeDerived(std::string& password, crypto::Rar5Keys& keys)
{
    crypto::wipe(password.data(), password.size());
    crypto::wipe(&keys, sizeof keys);
}

} // namespace

FileKeys::~FileKeys()
{
    // The keys and the password copies go with the session; nothing of them stays in freed memory.
    for (Derived& derived : known_)
        wipeDerived(derived.password, derived.keys);
}

const crypto::Rar5Keys& FileKeys::keysFor(const ArchiveEntry& entry, const std::string& password)
{
    const FileEncryption& record = *entry.encryption;
    auto known = std::find_if(known_.begin(), known_.end(), [&](const Derived& derived) {
        return derived.password == password && derived.salt == record.salt && derived.log2Count == record.log2Count;
    });
    if (known == known_.end()) {
        std::optional<crypto::Rar5Keys> keys = crypto::deriveRar5Keys(password, record.salt, record.log2Count);
        if (!keys)
            fail(ERAR_BAD_DATA, entry.name, "deriving the key: the archive asks for too many iterations");
        // The oldest derivation goes, however recently it was used: a 17th pushes out the 1st, and
        // references returned to that one end there.
        if (known_.size() == mostKept) {
            wipeDerived(known_.front().password, known_.front().keys);
            known_.pop_front();
        }
        known_.push_back(Derived{password, record.salt, record.log2Count, *keys});
        crypto::wipe(&*keys, sizeof *keys);
        // push_back invalidates a deque's iterators, though not references to its elements.
        known = known_.end() - 1;
    }
    const crypto::Rar5Keys& found = known->keys;
    // Kept keys are checked as well, because the salt and count that found them say nothing of
    // this record's check value. A wrong password's keys stay kept, so trying it again fails
    // without a new derivation.
    if (!record.check.empty()) {
        switch (crypto::checkRar5Password(found, record.check)) {
        case crypto::PasswordCheck::Matches: break;
        case crypto::PasswordCheck::WrongPassword:
            fail(ERAR_BAD_PASSWORD, entry.name, "checking the password: it is wrong");
        case crypto::PasswordCheck::Unusable:
            fail(ERAR_BAD_DATA, entry.name, "checking the password: the check value is damaged");
        }
    }
    return found;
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
    // With plainSize 20, 32 encrypted bytes give whole = 32 but handed = 20; the 12 bytes of
    // padding are erased below. Bytes short of a block wait in buffer_ for the next call.
    size_t handed = static_cast<size_t>(std::min<uint64_t>(whole, left_));
    if (handed > 0)
        plain_.accept(buffer_.data(), handed);
    left_ -= handed;
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(whole));
}

void DecryptingData::finish() const
{
    // Bytes still in buffer_ are part of a block; left_ above 0 means the data ended before
    // plainSize bytes came.
    if (!buffer_.empty() || left_ > 0)
        fail(ERAR_BAD_DATA, name_, "decrypting: the data does not end with a whole block");
}

uint32_t storedFormOfCrc(const ArchiveEntry& entry, const crypto::Rar5Keys* keys, uint32_t crc)
{
    // Null `keys` leave the checksum as computed.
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
