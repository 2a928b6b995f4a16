// A PPMd variant H encoder for the tests: the decoder's own model, driven by the bytes to write,
// and the carryless range encoder whose output the format's range decoder reads back. It makes
// streams no real archive of the corpus shows: long ones in small arenas that fill, start again
// and glue their free blocks many times over.
#pragma once

#include "unrar/rar29/PpmdModel.h"

#include <cstdint>
#include <vector>

namespace ppmdtest {

class PpmdEncoder {
public:
    // A new model of `memorySize` bytes and order `maxOrder`, as PpmdModel::restart takes them.
    PpmdEncoder(size_t memorySize, unsigned maxOrder);

    void encode(uint8_t symbol);
    // The range encoder's last four bytes; then what was written.
    std::vector<uint8_t> finish();

private:
    void encodeRange(uint32_t start, uint32_t size, uint32_t total);
    void normalize();
    void encodeFromStates(uint8_t symbol, bool& escaped);
    void encodeBinary(uint8_t symbol, bool& escaped);
    bool encodeAfterEscape(uint8_t symbol);

    unrar::rar29::PpmdModel model_;
    uint32_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFF;
    std::vector<uint8_t> out_;
};

// `data` as one PPM block of a new model, its escape characters doubled as escape + 1, ended by the
// end-of-file code.
std::vector<uint8_t> ppmBlockOf(const std::vector<uint8_t>& data, unsigned memoryMiB, unsigned orderField,
    uint8_t escape = 2, bool withEscape = false);

} // namespace ppmdtest
