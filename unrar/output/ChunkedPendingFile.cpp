#include "unrar/output/ChunkedPendingFile.h"

#include <algorithm>

namespace unrar {
namespace {

// The size of the writes the system sees. Larger writes cost more on Linux 6.18 in memory not used
// since it was handed back to the virtual machine's host: 512 MiB into a new file took 0.26 s in
// writes of 256 KiB and 0.92 s in writes of 1 MiB (dd, same machine); where memory is warm both
// are alike, and 256 KiB still keeps the number of calls small.
constexpr size_t writeChunk = 256 * 1024;

} // namespace

ChunkedPendingFile::ChunkedPendingFile(uint64_t expectedSize)
{
    buffer_.reserve(static_cast<size_t>(std::min<uint64_t>(expectedSize, writeChunk)));
}

void ChunkedPendingFile::write(const unsigned char* data, size_t size)
{
    if (buffer_.size() + size > writeChunk)
        flush();
    if (size >= writeChunk) {
        for (size_t done = 0; done < size; done += writeChunk)
            writeAll(data + done, std::min(writeChunk, size - done));
    } else
        buffer_.insert(buffer_.end(), data, data + size);
}

void ChunkedPendingFile::flush()
{
    if (!buffer_.empty())
        writeAll(buffer_.data(), buffer_.size());
    buffer_.clear();
}

} // namespace unrar
