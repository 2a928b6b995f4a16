// Stored (uncompressed) data needs no decoder: it is copied straight from the volumes.
#ifndef MOLBRIN_UNRAR_STOREDENGINE_H
#define MOLBRIN_UNRAR_STOREDENGINE_H

#include "unrar/engines/Engines.h"
#include "unrar/input/VolumeSet.h"

#include <memory>

namespace unrar {

std::unique_ptr<DecodingEngine> makeStoredEngine(const VolumeSet& volumes);

} // namespace unrar

#endif
