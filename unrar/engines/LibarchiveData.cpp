/*
 * Lines up the blocks of the entry libarchive stands at into one unbroken run of bytes for the
 * sink.
 */
#include "unrar/engines/LibarchiveData.h"

#include <algorithm>

namespace unrar {

int copyEntryData(archive* reader, UnpackedData& sink)
{
    static const unsigned char zeros[64 * 1024] = {};
    la_int64_t written = 0;
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int result = archive_read_data_block(reader, &block, &size, &offset);
        if (result == ARCHIVE_EOF || result < ARCHIVE_WARN)
            return result;
        // With 30000 bytes written and a block at offset 100000, 70000 are missing: one run of
        // 65536 zeros goes out, then one of 4464.
        while (written < offset) {
            size_t gap = static_cast<size_t>(std::min<la_int64_t>(offset - written, sizeof zeros));
            sink.accept(zeros, gap);
            written += static_cast<la_int64_t>(gap);
        }
        if (size > 0)
            sink.accept(static_cast<const unsigned char*>(block), size);
        written += static_cast<la_int64_t>(size);
    }
}

} // namespace unrar
