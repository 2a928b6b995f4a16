// libFuzzer entry point: arbitrary bytes as the PPM blocks of a RAR 3 file, for the PPMd model
// alone. The first byte says how the packed bytes arrive (in pieces of 1 to 128 bytes) and whether
// they begin with real block headers (high bit set: the format's own memory sizes, 1 to 256 MiB)
// or with a model of the fuzzer's choosing in a small arena (2 to 258 KiB, from the second byte;
// order from the third), which fills and starts again early. Escape codes are followed as the LZ
// decoder will follow them: 0 reads the next block header, 4 and 5 are matches. A finding, beyond
// the sanitizers' reports: a byte outside 0 to 255, or a model that decodes on after it said -1.
#include "unrar/rar29/PpmdModel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

using unrar::decoding::BitInput;
using unrar::rar29::PpmdModel;

constexpr size_t outputLimit = 1 << 20;

int checkedByte(PpmdModel& model, BitInput& input)
{
    int symbol = model.decodeByte(input);
    if (symbol < -1 || symbol > 255)
        abort();
    if (symbol == -1 && model.decodeByte(input) != -1)
        abort();
    return symbol;
}

// Decodes one block's bytes; true when the block ends for another block header to follow.
bool decodeBlock(PpmdModel& model, BitInput& input, uint8_t escape, size_t& made)
{
    while (made < outputLimit) {
        int symbol = checkedByte(model, input);
        if (symbol < 0)
            return false;
        if (symbol != escape) {
            ++made;
            continue;
        }
        int code = checkedByte(model, input);
        int lengthBytes = code == 4 ? 4 : code == 5 ? 1 : 0;
        for (int i = 0; i < lengthBytes; ++i)
            if (checkedByte(model, input) < 0)
                return false;
        if (code == 0)
            return true;
        if (code < 0 || code == 2 || code == 3)
            return false;
        made += code == 4 ? 32 : code == 5 ? 4 : 1;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const size_t piece = 1 + (data[0] & 0x7F);
    const bool realHeaders = (data[0] & 0x80) != 0;
    const size_t arena = 2048 + size_t(data[1]) * 1024;
    const unsigned order = 2 + data[2] % 63;
    size_t served = realHeaders ? 1 : 3;
    BitInput input(256);
    input.start([&](std::span<uint8_t> buffer) {
        size_t count = std::min({buffer.size(), piece, size - served});
        std::memcpy(buffer.data(), data + served, count);
        served += count;
        return count;
    });

    PpmdModel model;
    uint8_t escape = unrar::rar29::initialPpmdEscape;
    size_t made = 0;
    if (!realHeaders) {
        model.restart(arena, order);
        model.startRangeDecoder(input);
        decodeBlock(model, input, escape, made);
        return 0;
    }
    for (int block = 0; block < 64 && !input.overrun(); ++block) {
        input.alignToByte();
        if (input.take(1) == 0)
            return 0;
        auto header = unrar::rar29::readPpmdBlockHeader(input);
        if (!header || (!header->newModel && !model.hasModel()))
            return 0;
        if (header->newModel)
            model.restart(header->memorySize, header->maxOrder);
        if (header->hasEscape)
            escape = header->escape;
        model.startRangeDecoder(input);
        if (!decodeBlock(model, input, escape, made))
            return 0;
    }
    return 0;
}
