// RAR 2.x to 4.x compressed data by the layer's own decoders: RAR 2.0's method (unpack versions 20
// and 26) in unrar/rar20, RAR 2.9's (29 and 36, written by RAR 2.9 to 4.x) in unrar/rar29. Each file's packed data is
// read as one stream, its parts joined from the volumes and decrypted on the way, and its bytes go to the sink in
// pieces: nothing of the archive is held in memory beyond the decoder's window.
#pragma once

#include "unrar/engines/Engines.h"
#include "unrar/engines/Rar4Decryption.h"
#include "unrar/headers/Blocks.h"
#include "unrar/input/VolumeSet.h"

#include <functional>
#include <memory>
#include <string>

namespace unrar {

// Whether the entry's data is the engine's: a compressed file or link of RAR 2.x to 4.x. A version
// between the known ones fails there with ERAR_UNKNOWN_FORMAT.
bool rar4EngineDecodes(const ArchiveEntry& entry);

// `decryptors` gives the decryptor of an encrypted file; `passwordKnown` tells, without asking
// anyone, whether it can. In a solid archive each file goes on from the decoder's state after the
// one before: a file the caller passes over (passOver) is decoded into nothing then, or, when it
// is encrypted and no password is known yet, as soon as the next file is unpacked. A file that
// fails costs only the files whose data depends on what it lost.
std::unique_ptr<DecodingEngine> makeRar4Engine(
    const VolumeSet& volumes, bool solidArchive, Rar4DecryptorSource decryptors, std::function<bool()> passwordKnown);

// An archive comment packed with RAR 2.x's or 3.x's compression, by a decoder of its own. Throws ERAR_UNKNOWN_FORMAT or
// ERAR_BAD_DATA when it cannot be decoded.
std::string unpackRar4Comment(const PackedComment& comment);

} // namespace unrar
