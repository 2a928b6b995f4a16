/*
 * Turns an encrypted entry and a password into a decryptor, choosing the cipher by the entry's
 * unpack version. The two older ciphers are built from the password on each call and leave nothing
 * behind. AES keys are kept between calls, by salt or in a slot of their own for entries without
 * one, and belong to one password at a time. A new decryptor is made per call, so files share keys
 * but not cipher state.
 */
#include "unrar/engines/Rar4Decryption.h"

#include "unrar/LayerFailure.h"
#include "unrar/crypto/AesCbc.h"
#include "unrar/crypto/Rar15Cipher.h"
#include "unrar/crypto/Rar20Cipher.h"
#include "unrar/crypto/Wipe.h"
#include "unrar/unrar.h"

namespace unrar {
namespace {

constexpr unsigned firstAesVersion = 29;
constexpr unsigned firstRar20CipherVersion = 20;

class AesFileDecryptor final : public Rar4Decryptor {
public:
    explicit AesFileDecryptor(const crypto::Rar3Key& key) : cipher_(key.key, key.iv) { }
    size_t decrypt(std::span<uint8_t> data) override { return cipher_.decrypt(data); }
    size_t blockSize() const override { return crypto::aesBlockSize; }

private:
    crypto::Aes128CbcDecryptor cipher_;
};

class Rar20FileDecryptor final : public Rar4Decryptor {
public:
    explicit Rar20FileDecryptor(const std::string& password) : cipher_(password) { }
    size_t decrypt(std::span<uint8_t> data) override { return cipher_.decrypt(data); }
    size_t blockSize() const override { return crypto::rar20BlockSize; }

private:
    crypto::Rar20Decryptor cipher_;
};

class Rar15FileDecryptor final : public Rar4Decryptor {
public:
    explicit Rar15FileDecryptor(const std::string& password) : cipher_(password) { }
    size_t decrypt(std::span<uint8_t> data) override { return cipher_.decrypt(data); }
    size_t blockSize() const override { return 1; }

private:
    crypto::Rar15Decryptor cipher_;
};

} // namespace

Rar4FileKeys::~Rar4FileKeys()
{
    forget();
}

void Rar4FileKeys::forget()
{
    // The keys are overwritten before the containers let go of them, since clear() and reset()
    // free or abandon the memory with its contents still in it.
    for (auto& [salt, key] : aesKeys_)
        crypto::wipe(&key, sizeof key);
    aesKeys_.clear();
    if (unsaltedKey_)
        crypto::wipe(&*unsaltedKey_, sizeof *unsaltedKey_);
    unsaltedKey_.reset();
    crypto::wipe(keysPassword_);
}

const crypto::Rar3Key& Rar4FileKeys::aesKeyFor(const Salt& salt, const std::string& password)
{
    // Salts alone index the map, so keys of another password must go first, or a known salt would
    // return the wrong key.
    if (password != keysPassword_) {
        forget();
        keysPassword_ = password;
    }
    auto known = aesKeys_.find(salt);
    if (known == aesKeys_.end())
        known = aesKeys_.emplace(salt, crypto::deriveRar3Key(password, salt)).first;
    return known->second;
}

std::unique_ptr<Rar4Decryptor> Rar4FileKeys::decryptorFor(const ArchiveEntry& entry, const std::string& password)
{
    // The tests run upwards: version 15 stops here, 26 at the next one, and 29 or 36 falls through
    // to AES.
    if (entry.unpackVersion < firstRar20CipherVersion)
        return std::make_unique<Rar15FileDecryptor>(password);
    if (entry.unpackVersion < firstAesVersion)
        return std::make_unique<Rar20FileDecryptor>(password);
    if (!entry.rar3Salt) {
        if (password != keysPassword_) {
            forget();
            keysPassword_ = password;
        }
        if (!unsaltedKey_)
            unsaltedKey_ = crypto::deriveRar3Key(password, {});
        return std::make_unique<AesFileDecryptor>(*unsaltedKey_);
    }
    return std::make_unique<AesFileDecryptor>(aesKeyFor(*entry.rar3Salt, password));
}

void Rar4FileKeys::prepare(const ArchiveEntry& entry, const std::string& password)
{
    // The decryptor is dropped at once; for AES entries the derived key stays kept, and a later
    // decryptorFor with the same password finds it.
    decryptorFor(entry, password);
}

} // namespace unrar
