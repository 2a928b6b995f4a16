// RAR 1.5's own compression (unpack version 15), by the layer's own decoder.
#pragma once

#include "unrar/engines/Engines.h"
#include "unrar/engines/Rar4Decryption.h"
#include "unrar/input/VolumeSet.h"

#include <memory>

namespace unrar {

// Reads each entry's packed data through the volumes, decrypted by what `decryptors` gives for an
// encrypted one. In a solid archive every file goes on from the decoder's state after the one
// before, so its files unpack in order: after a file that failed, the rest fail with ERAR_BAD_DATA;
// after one that was skipped, a file that builds on it fails its CRC.
std::unique_ptr<DecodingEngine> makeRar15Engine(
    const VolumeSet& volumes, bool solidArchive, Rar4DecryptorSource decryptors);

} // namespace unrar
