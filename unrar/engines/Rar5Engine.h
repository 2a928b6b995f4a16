// RAR 5 compressed files, decoded by our own decoder (unrar/rar5) from one stream of packed data:
// the parts joined over the volumes, decrypted on the way when the file is encrypted.
#pragma once

#include "unrar/crypto/Rar5Key.h"
#include "unrar/engines/Engines.h"
#include "unrar/headers/HeaderWalker.h"
#include "unrar/input/VolumeSet.h"

#include <functional>
#include <memory>

namespace unrar {

// The keys of an encrypted file's record, its password checked where the record keeps a check
// value; throws as FileKeys::keysFor does.
using Rar5KeySource = std::function<const crypto::Rar5Keys&(const ArchiveEntry&)>;

// A solid file goes on from the decoder's state after the files before it. Files of the run the
// caller passed over are found by a walk of the engine's own and decoded into nothing, once; a
// file that fails breaks the run, and the files after it that depend on it fail at once, without
// decoding or deriving anything, until a file starts afresh. Asked for a file of the run again (a
// retry with another password), the engine decodes the run from its start.
// `password` serves the engine's walk of encrypted headers.
std::unique_ptr<DecodingEngine> makeRar5Engine(
    VolumeSet& volumes, HeaderWalker::PasswordSource password, Rar5KeySource keys);

} // namespace unrar
