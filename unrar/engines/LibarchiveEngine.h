// libarchive, streaming through the volumes in order; entries are matched by their position.
#pragma once

#include "unrar/engines/Engines.h"
#include "unrar/input/VolumeSet.h"

#include <memory>
#include <vector>

namespace unrar {

std::unique_ptr<DecodingEngine> makeLibarchiveEngine(const std::vector<VolumeLocation>& volumes);

} // namespace unrar
