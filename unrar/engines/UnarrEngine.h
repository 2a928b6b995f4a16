// libunarr, for RAR 2.x to 4.x compressed data, whatever the volumes, stub or encryption: each file
// reaches it inside a plain one-volume archive assembled in memory (PlainRar4Archive.h).
#pragma once

#include "unrar/engines/Engines.h"
#include "unrar/engines/Rar4Decryption.h"
#include "unrar/headers/HeaderWalker.h"
#include "unrar/input/VolumeSet.h"

#include <memory>
#include <string>

namespace unrar {

// `solidArchive` is the main header's solid flag. `decryptors` gives the decryptor of an encrypted
// file. A file that carries on a solid archive's compression needs every file before it decoded
// first: those the caller passed over are found by a walk of its own through the headers (with
// `headersPassword` for encrypted headers), which keeps pace with the files asked for.
std::unique_ptr<DecodingEngine> makeUnarrEngine(VolumeSet& volumes, bool solidArchive, Rar4DecryptorSource decryptors,
    HeaderWalker::PasswordSource headersPassword);

// A RAR 2.x or 3.x comment packed with the archive's own compression.
// Throws ERAR_UNKNOWN_FORMAT or ERAR_BAD_DATA when it cannot be decoded.
std::string unpackCompressedComment(const PackedComment& comment);

} // namespace unrar
