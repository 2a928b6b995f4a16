// Compressed RAR 5 archive comments, decoded by the RAR 5 decoder as a stream of their own.
#pragma once

#include "unrar/headers/Blocks.h"

#include <string>

namespace unrar {

// `comment.packed` holds the comment's packed bytes (decrypted already where the headers are
// encrypted; padding behind them is ignored). Throws ERAR_BAD_DATA when they do not decode to the
// comment's size and CRC-32, ERAR_UNKNOWN_FORMAT for a compression version not known here.
std::string unpackCompressedRar5Comment(const PackedComment& comment);

} // namespace unrar
