// Encrypted, compressed RAR 5 files, decoded by libarchive from their decrypted data.
#ifndef MOLBRIN_UNRAR_ENCRYPTEDRAR5_H
#define MOLBRIN_UNRAR_ENCRYPTEDRAR5_H

#include "unrar/engines/Engines.h"
#include "unrar/crypto/Rar5Key.h"
#include "unrar/input/InputFile.h"

namespace unrar {

// Decodes such a file whose data lies whole in `volume`. Throws ERAR_BAD_DATA for a wrong password
// or damaged data.
void unpackEncryptedRar5(
    const InputFile& volume, const ArchiveEntry& entry, const crypto::Rar5Keys& keys, UnpackedData& sink);

} // namespace unrar

#endif
