#include "tests/unrar/rar29/PpmdTesting.h"

#include "tests/support/ReadWholeFile.h"

#include <unarr.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace ppmdtest {
namespace {

constexpr uint8_t typeFile = 0x74;
constexpr uint8_t typeEnd = 0x7B;
constexpr uint16_t fileSplit = 0x0003;
constexpr uint16_t fileEncrypted = 0x0004;
constexpr uint16_t fileSolid = 0x0010;
constexpr uint16_t fileLarge = 0x0100;
constexpr uint16_t blockHasData = 0x8000;
constexpr uint8_t methodStored = 0x30;
const std::string signature("Rar!\x1a\x07\x00", 7);

uint64_t little(const Bytes& bytes, size_t offset, int size)
{
    if (offset + size > bytes.size())
        throw std::out_of_range("a header runs past the end of the archive");
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | bytes[offset + i];
    return value;
}

} // namespace

std::vector<PackedFile> rar3Files(const std::filesystem::path& archive)
{
    const Bytes bytes = readWholeFile<Bytes>(archive);
    auto start = std::search(bytes.begin(), bytes.end(), signature.begin(), signature.end());
    std::vector<PackedFile> files;
    if (start == bytes.end())
        return files;
    size_t block = static_cast<size_t>(start - bytes.begin()) + signature.size();
    while (block + 7 <= bytes.size()) {
        auto type = static_cast<uint8_t>(little(bytes, block + 2, 1));
        auto flags = static_cast<uint16_t>(little(bytes, block + 3, 2));
        size_t headerSize = little(bytes, block + 5, 2);
        if (headerSize < 7 || type == typeEnd)
            break;
        uint64_t dataSize = (flags & blockHasData) != 0 ? little(bytes, block + 7, 4) : 0;
        if (type == typeFile) {
            uint64_t unpacked = little(bytes, block + 11, 4);
            size_t nameOffset = block + 32;
            if ((flags & fileLarge) != 0) {
                dataSize |= little(bytes, block + 32, 4) << 32;
                unpacked |= little(bytes, block + 36, 4) << 32;
                nameOffset += 8;
            }
            auto version = little(bytes, block + 24, 1);
            bool wanted = (version == 29 || version == 36) && little(bytes, block + 25, 1) != methodStored
                && (flags & (fileEncrypted | fileSplit)) == 0;
            if (wanted && block + headerSize + dataSize <= bytes.size()) {
                PackedFile file;
                file.name.assign(bytes.begin() + static_cast<std::ptrdiff_t>(nameOffset),
                    bytes.begin() + static_cast<std::ptrdiff_t>(nameOffset + little(bytes, block + 26, 2)));
                if (auto zero = file.name.find('\0'); zero != std::string::npos)
                    file.name.resize(zero); // the Unicode form follows
                std::replace(file.name.begin(), file.name.end(), '\\', '/');
                auto data = bytes.begin() + static_cast<std::ptrdiff_t>(block + headerSize);
                file.packed.assign(data, data + static_cast<std::ptrdiff_t>(dataSize));
                file.unpackedSize = unpacked;
                file.solid = (flags & fileSolid) != 0;
                file.headerOffset = block;
                files.push_back(std::move(file));
            }
        }
        block += headerSize + dataSize;
    }
    return files;
}

Bytes unarrBytes(const std::filesystem::path& archive, const PackedFile& file)
{
    const Bytes bytes = readWholeFile<Bytes>(archive);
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
    if (distance == 0 || distance > out.size())
        return false;
    for (uint64_t i = 0; i < length && out.size() < limit; ++i)
        out.push_back(out[out.size() - distance]);
    return true;
}

PpmEnd decodeBlock(
    unrar::rar29::PpmdModel& model, unrar::decoding::BitInput& input, uint8_t escape, uint64_t limit, Bytes& out)
{
    auto next = [&] { return model.decodeByte(input); };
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
            int high = next(), middle = next(), lowest = next(), length = next();
            if (high < 0 || middle < 0 || lowest < 0 || length < 0)
                return PpmEnd::damaged;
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
        default: out.push_back(escape);
        }
    }
    return PpmEnd::limit;
}

} // namespace

PpmPrefix decodePpmPrefix(const Bytes& packed, uint64_t limit, size_t piece, unrar::rar29::PpmdModel* reused)
{
    PpmPrefix result;
    size_t offset = 0;
    unrar::decoding::BitInput input(4096);
    input.start([&](std::span<uint8_t> buffer) {
        size_t count = std::min({buffer.size(), piece, packed.size() - offset});
        std::memcpy(buffer.data(), packed.data() + offset, count);
        offset += count;
        return count;
    });
    unrar::rar29::PpmdModel fresh;
    unrar::rar29::PpmdModel& model = reused != nullptr ? *reused : fresh;
    uint8_t escape = unrar::rar29::initialPpmdEscape;
    for (;;) {
        input.alignToByte();
        if (input.take(1) == 0) {
            result.end = PpmEnd::lzBlock;
            break;
        }
        auto header = unrar::rar29::readPpmdBlockHeader(input);
        ++result.ppmBlocks;
        if (!header || (!header->newModel && !model.hasModel())) {
            result.end = PpmEnd::damaged;
            break;
        }
        if (header->newModel) {
            model.restart(header->memorySize, header->maxOrder);
            if (result.memorySize == 0) {
                result.memorySize = header->memorySize;
                result.maxOrder = header->maxOrder;
            }
        }
        if (header->hasEscape)
            escape = header->escape;
        model.startRangeDecoder(input);
        result.end = decodeBlock(model, input, escape, limit, result.bytes);
        if (result.end != PpmEnd::lzBlock)
            break;
    }
    result.overrun = input.overrun();
    result.packedBytes = (input.position() + 7) / 8;
    return result;
}

} // namespace ppmdtest
