// Stored (uncompressed) data needs no decoder: it is copied straight from the volumes, and an
// encrypted RAR 2.x to 4.x file's data is decrypted on its way out.
#pragma once

#include "unrar/engines/Engines.h"
#include "unrar/engines/Rar4Decryption.h"
#include "unrar/input/VolumeSet.h"

#include <memory>

namespace unrar {

// `decryptors` gives the decryptor of an encrypted RAR 2.x to 4.x file. RAR 5 files are handed
// over as they are stored: the session decrypts those.
std::unique_ptr<DecodingEngine> makeStoredEngine(const VolumeSet& volumes, Rar4DecryptorSource decryptors);

} // namespace unrar
