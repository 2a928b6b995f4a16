// Encrypted, compressed RAR 5 files, decoded by libarchive from their decrypted data, whether the
// file stands alone, carries on the compression of the files before it (solid), or is split over
// volumes.
#pragma once

#include "unrar/crypto/Rar5Key.h"
#include "unrar/engines/Engines.h"
#include "unrar/headers/HeaderWalker.h"
#include "unrar/input/VolumeSet.h"

#include <memory>

namespace unrar {

class EncryptedRar5Engine {
public:
    virtual ~EncryptedRar5Engine() = default;
    // `keys` are those of the entry's encryption record, its password already checked where the
    // record keeps a check value. Throws ERAR_BAD_DATA for a wrong password or damaged data,
    // ERAR_BAD_PASSWORD when a file before it in a solid run has a check value that says the
    // password is wrong.
    virtual void unpack(const ArchiveEntry& entry, const crypto::Rar5Keys& keys, UnpackedData& sink) = 0;
};

// `password` gives the password of the files, and of the headers where they are encrypted.
std::unique_ptr<EncryptedRar5Engine> makeEncryptedRar5Engine(VolumeSet& volumes, HeaderWalker::PasswordSource password);

} // namespace unrar
