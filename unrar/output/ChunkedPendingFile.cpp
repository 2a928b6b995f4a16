#include "unrar/output/ChunkedPendingFile.h"

#include <algorithm>

namespace unrar {
namespace {

// The size of the writes the system sees. Larger writes cost more on Linux 6.18 in memory not used
// since it was handed back to the virtual machine's host, nearly all of it in the kernel's copy into
// the file's new pages: 2 GiB stored unpacked in 0.35-0.38 s in writes of 64 KiB (cp 0.31-0.33 s)
// and in 0.39-1.10 s in writes of 256 KiB, and 512 MiB took 0.92 s in writes of 1 MiB (dd). Where
// memory is warm they are alike, and 64 KiB still keeps the number of calls small.
constexpr size_t writeChunk = 64 * 1024;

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
