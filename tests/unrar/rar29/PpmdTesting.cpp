/*
 * Gathers packed files from RAR archives, gets reference bytes for them from libunarr, and decodes
 * runs of PPM blocks without an LZ decoder. A file's header offset, recorded when the archive is
 * walked, is what later finds the same entry in libunarr. The block decoder reads a header,
 * restarts or keeps the model, and turns symbols and escape codes into bytes until something other
 * than another PPM block follows. Damage is reported in the result, while libunarr's failures
 * throw.
 */
#include "tests/unrar/rar29/PpmdTesting.h"

#include "tests/support/PackedStreams.h"
#include "tests/support/ReadWholeFile.h"

#include <unarr.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

namespace ppmdtest {

std::vector<PackedFile> rar3Files(const std::filesystem::path& archive)
{
    using namespace packedstreams;
    const Bytes bytes = readWholeFile<Bytes>(archive);
    std::vector<PackedFile> files;
    std::optional<size_t> start = signatureAt(bytes);
    // Without a signature the list is empty, not an error.
    if (!start)
        return files;
    walkBlocks(bytes, *start, [&](const Block& block) {
        if (block.type != typeFile)
            return true;
        FileHeader header = readFileHeader(bytes, block);
        bool wanted = (header.version == 29 || header.version == 36) && header.method != methodStored
            && (block.flags & (fileEncrypted | fileSplitBefore | fileSplitAfter)) == 0;
        // A file whose data would run past the end of the archive is left out, so slice() stays
        // within bytes.
        if (wanted && block.dataOffset() + block.dataSize <= bytes.size()) {
            PackedFile file;
            file.name = entryName(header.name);
            file.packed = slice(bytes, block.dataOffset(), block.dataSize);
            file.unpackedSize = header.unpackedSize;
            file.solid = (block.flags & fileSolid) != 0;
            file.headerOffset = block.offset;
            files.push_back(std::move(file));
        }
        return true;
    });
    return files;
}

Bytes unarrBytes(const std::filesystem::path& archive, const PackedFile& file)
{
    const Bytes bytes = readWholeFile<Bytes>(archive);
    // The order of declaration matters: the reader is closed before the stream, and the stream
    // before bytes is freed.
    std::unique_ptr<ar_stream, decltype(&ar_close)> stream(ar_open_memory(bytes.data(), bytes.size()), &ar_close);
    if (!stream)
        throw std::runtime_error("libunarr cannot open " + archive.string());
    std::unique_ptr<ar_archive, decltype(&ar_close_archive)> reader(
        ar_open_rar_archive(stream.get()), &ar_close_archive);
    if (!reader)
        throw std::runtime_error("libunarr takes no RAR archive in " + archive.string());
    // Every file before it is decoded too, so that a solid file goes on from them.
    while (ar_parse_entry(reader.get())) {
        Bytes out(ar_entry_get_size(reader.get()));
        // A failure in an earlier entry throws too, though the message names the file asked for.
        // Empty entries have nothing to unpack and skip the call.
        if (!out.empty() && !ar_entry_uncompress(reader.get(), out.data(), out.size()))
            throw std::runtime_error("libunarr cannot unpack " + file.name);
        if (static_cast<uint64_t>(ar_entry_get_offset(reader.get())) == file.headerOffset)
            return out;
    }
    throw std::runtime_error("libunarr finds no " + file.name + " in " + archive.string());
}

namespace {

// The codes that may follow the escape character; see PpmdModel.h.
bool copyMatch(Bytes& out, uint64_t distance, uint64_t length, uint64_t limit)
{
    // A match can't reach back before the first byte decoded in this call, even when the model was
    // used before.
    if (distance == 0 || distance > out.size())
        return false;
    // Copies byte by byte because source and target may overlap: out grows with each turn, so
    // distance 1 repeats the last byte. Stopping at the limit still counts as success.
    for (uint64_t i = 0; i < length && out.size() < limit; ++i)
        out.push_back(out[out.size() - distance]);
    return true;
}

PpmEnd decodeBlock(
    unrar::rar29::PpmdModel& model, unrar::decoding::BitInput& input, uint8_t escape, uint64_t limit, Bytes& out)
{
    auto next = [&] { return model.decodeByte(input); };
    // The limit is tested before each symbol, so an end code right after the last allowed byte
    // isn't read. To see it, pass a limit above the data's size.
    while (out.size() < limit) {
        int symbol = next();
        if (symbol < 0)
            return PpmEnd::damaged;
        if (symbol != escape) {
            out.push_back(static_cast<uint8_t>(symbol));
            continue;
        }
        int code = next();
        if (code < 0)
            return PpmEnd::damaged;
        switch (code) {
        case 0: return PpmEnd::lzBlock; // the caller reads the next block header
        case 2: return PpmEnd::endOfFile;
        case 3: return PpmEnd::filter;
        case 4: {
            // The four reads happen in this order, as each initializer is complete before the next
            // begins.
            int high = next(), middle = next(), lowest = next(), length = next();
            if (high < 0 || middle < 0 || lowest < 0 || length < 0)
                return PpmEnd::damaged;
            // Distance bytes 0, 1, 0 give 256 + 2 = 258. The smallest is 2; distance 1 has its own
            // code below. Lengths run from 32 to 287 here, and from 4 to 259 there.
            uint64_t distance = (uint64_t(high) << 16 | uint64_t(middle) << 8 | uint64_t(lowest)) + 2;
            if (!copyMatch(out, distance, uint64_t(length) + 32, limit))
                return PpmEnd::damaged;
            break;
        }
        case 5: {
            int length = next();
            if (length < 0 || !copyMatch(out, 1, uint64_t(length) + 4, limit))
                return PpmEnd::damaged;
            break;
        }
        // Code 1 lands here, the one ppmBlockOf() writes for an escape character in the data, and
        // so does any other code not listed.
        default: out.push_back(escape);
        }
    }
    return PpmEnd::limit;
}

} // namespace

// Piece must not be 0, or no byte is ever handed over. A reused model keeps its state from earlier
// calls, but the escape character starts afresh each time.
PpmPrefix decodePpmPrefix(const Bytes& packed, uint64_t limit, size_t piece, unrar::rar29::PpmdModel* reused)
{
    PpmPrefix result;
    size_t offset = 0;
    unrar::decoding::BitInput input(4096);
    input.start([&](std::span<uint8_t> buffer) {
        size_t count = std::min({buffer.size(), piece, packed.size() - offset});
        if (count != 0) // an empty vector's data() may be null
            std::memcpy(buffer.data(), packed.data() + offset, count);
        offset += count;
        return count;
    });
    unrar::rar29::PpmdModel fresh;
    unrar::rar29::PpmdModel& model = reused != nullptr ? *reused : fresh;
    uint8_t escape = unrar::rar29::initialPpmdEscape;
    for (;;) {
        // The range decoder may stop in the middle of a byte, while block headers begin on a byte
        // boundary.
        input.alignToByte();
        if (input.take(1) == 0) {
            result.end = PpmEnd::lzBlock;
            break;
        }
        auto header = unrar::rar29::readPpmdBlockHeader(input);
        ++result.ppmBlocks;
        // A block that keeps the old model needs one to exist. The header is counted above even
        // when it turns out damaged.
        if (!header || (!header->newModel && !model.hasModel())) {
            result.end = PpmEnd::damaged;
            break;
        }
        if (header->newModel) {
            model.restart(header->memorySize, header->maxOrder);
            // A size of 0 means no model has been recorded yet, so later restarts don't overwrite
            // the first one's values.
            if (result.memorySize == 0) {
                result.memorySize = header->memorySize;
                result.maxOrder = header->maxOrder;
            }
        }
        if (header->hasEscape)
            escape = header->escape;
        model.startRangeDecoder(input);
        result.end = decodeBlock(model, input, escape, limit, result.bytes);
        // The lzBlock code only says that this block is over; the bit read at the top of the loop
        // tells whether an LZ block or another PPM block follows.
        if (result.end != PpmEnd::lzBlock)
            break;
    }
    result.overrun = input.overrun();
    // The position is in bits and a byte begun counts as consumed: 17 bits make 3 bytes.
    result.packedBytes = (input.position() + 7) / 8;
    return result;
}

} // namespace ppmdtest
