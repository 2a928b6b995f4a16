// libunarr, for RAR 2.x to 4.x compressed data.
#ifndef MOLBRIN_UNRAR_UNARRENGINE_H
#define MOLBRIN_UNRAR_UNARRENGINE_H

#include "unrar/engines/Engines.h"

#include <memory>
#include <string>

namespace unrar {

// One-volume archives; entries are found by their header's offset.
std::unique_ptr<DecodingEngine> makeUnarrEngine(const std::string& path);

// A RAR 2.x or 3.x comment packed with the archive's own compression.
// Throws ERAR_UNKNOWN_FORMAT or ERAR_BAD_DATA when it cannot be decoded.
std::string unpackCompressedComment(const PackedComment& comment);

} // namespace unrar

#endif
