// The data of the entry libarchive stands at, handed on block by block.
#pragma once

#include "unrar/engines/Engines.h"

#include <archive.h>

namespace unrar {

// Hands the entry's bytes to `sink` in order, the holes libarchive leaves between its blocks as
// zeros. Empty blocks are not handed on: libarchive gives some, without a buffer, where its filters
// hold data back, and a checksum continued over no buffer may start again. Returns ARCHIVE_EOF at
// the end of the data, or libarchive's result when it fails.
int copyEntryData(archive* reader, UnpackedData& sink);

} // namespace unrar
