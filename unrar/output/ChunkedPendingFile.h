// The buffering that the systems' pending files share.
#pragma once

#include "unrar/output/SafeOutput.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace unrar {

// A pending file that gathers small writes into chunks of 64 KiB, so the system sees few, large
// writes; a block of a chunk or more goes straight through. Each system supplies writeAll().
class ChunkedPendingFile : public PendingFile {
public:
    void write(const unsigned char* data, size_t size) final;

protected:
    // `expectedSize` only sizes the buffer: small files need no large one.
    explicit ChunkedPendingFile(uint64_t expectedSize);
    void flush(); // call before the file is closed
    virtual void writeAll(const unsigned char* data, size_t size) = 0;

private:
    std::vector<unsigned char> buffer_;
};

} // namespace unrar
