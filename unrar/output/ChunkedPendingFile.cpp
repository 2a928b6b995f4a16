#include "unrar/output/ChunkedPendingFile.h"

#include <algorithm>

namespace unrar {
namespace {

constexpr size_t writeChunk = 1024 * 1024;

} // namespace

ChunkedPendingFile::ChunkedPendingFile(uint64_t expectedSize)
{
    buffer.reserve(static_cast<size_t>(std::min<uint64_t>(expectedSize, writeChunk)));
}

void ChunkedPendingFile::write(const unsigned char* data, size_t size)
{
    if (buffer.size() + size > writeChunk)
        flush();
    if (size >= writeChunk)
        writeAll(data, size);
    else
        buffer.insert(buffer.end(), data, data + size);
}

void ChunkedPendingFile::flush()
{
    if (!buffer.empty())
        writeAll(buffer.data(), buffer.size());
    buffer.clear();
}

} // namespace unrar
