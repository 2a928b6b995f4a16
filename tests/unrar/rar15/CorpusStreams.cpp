#include "tests/unrar/rar15/CorpusStreams.h"

#include "tests/support/Corpus.h"
#include "tests/support/ReadWholeFile.h"
#include "tests/unrar/rar15/Rar15Testing.h"

#include <algorithm>
#include <filesystem>

namespace rar15test {
namespace {

constexpr uint8_t typeMain = 0x73;
constexpr uint8_t typeFile = 0x74;
constexpr uint8_t typeComment = 0x75;
constexpr uint8_t typeEnd = 0x7B;
constexpr uint16_t mainComment = 0x0002;
constexpr uint16_t mainSolid = 0x0008;
constexpr uint16_t fileEncrypted = 0x0004;
constexpr uint16_t fileLarge = 0x0100;
constexpr uint16_t blockHasData = 0x8000;
constexpr uint8_t methodStored = 0x30;
constexpr uint8_t rar15Version = 15;
const std::string signature("Rar!\x1a\x07\x00", 7);

uint32_t little(const Bytes& bytes, size_t offset, int size)
{
    if (offset + size > bytes.size())
        throw std::out_of_range("a header runs past the end of the archive");
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | bytes[offset + i];
    return value;
}

Bytes slice(const Bytes& bytes, size_t offset, uint64_t size)
{
    if (offset > bytes.size() || size > bytes.size() - offset)
        throw std::out_of_range("data runs past the end of the archive");
    return Bytes(bytes.begin() + offset, bytes.begin() + offset + size);
}

// The comment block inside a RAR 1.5 to 2.x main header: size of what it unpacks to, unpack
// version, method, the low 16 bits of the CRC-32, then the packed comment.
void addMainComment(const std::string& archive, const Bytes& bytes, size_t block, std::vector<PackedStream>& streams)
{
    size_t comment = block + 13;
    if (little(bytes, comment + 2, 1) != typeComment)
        return;
    size_t size = little(bytes, comment + 5, 2);
    if (little(bytes, comment + 9, 1) != rar15Version || little(bytes, comment + 10, 1) == methodStored)
        return;
    PackedStream stream{archive, "", slice(bytes, comment + 13, size - 13), little(bytes, comment + 7, 2),
        little(bytes, comment + 11, 2)};
    streams.push_back(std::move(stream));
}

void walkArchive(const std::string& archive, const Bytes& bytes, std::vector<PackedStream>& streams)
{
    bool solidArchive = false;
    bool earlierFile = false;
    size_t block = signature.size();
    while (block + 7 <= bytes.size()) {
        uint8_t type = static_cast<uint8_t>(little(bytes, block + 2, 1));
        uint16_t flags = static_cast<uint16_t>(little(bytes, block + 3, 2));
        size_t headerSize = little(bytes, block + 5, 2);
        if (headerSize < 7 || type == typeEnd)
            return;
        uint64_t dataSize = (flags & blockHasData) != 0 ? little(bytes, block + 7, 4) : 0;
        if (type == typeMain) {
            solidArchive = (flags & mainSolid) != 0;
            if ((flags & mainComment) != 0 && headerSize > 13)
                addMainComment(archive, bytes, block, streams);
        } else if (type == typeFile) {
            dataSize = little(bytes, block + 7, 4);
            size_t nameOffset = block + 32;
            if ((flags & fileLarge) != 0) {
                dataSize |= uint64_t(little(bytes, block + 32, 4)) << 32;
                nameOffset += 8;
            }
            bool rar15 = little(bytes, block + 24, 1) == rar15Version;
            if (rar15 && little(bytes, block + 25, 1) != methodStored && (flags & fileEncrypted) == 0) {
                Bytes nameBytes = slice(bytes, nameOffset, little(bytes, block + 26, 2));
                std::string name(nameBytes.begin(), nameBytes.end());
                std::replace(name.begin(), name.end(), '\\', '/');
                streams.push_back({archive, name, slice(bytes, block + headerSize, dataSize),
                    little(bytes, block + 11, 4), little(bytes, block + 16, 4), solidArchive && earlierFile});
            }
            earlierFile = earlierFile || rar15;
        }
        block += headerSize + dataSize;
    }
}

} // namespace

std::vector<PackedStream> corpusRar15Streams()
{
    std::vector<std::string> names;
    for (const auto& file : std::filesystem::directory_iterator(corpusFolder()))
        if (file.path().extension() == ".rar")
            names.push_back(file.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<PackedStream> streams;
    for (const std::string& name : names) {
        Bytes bytes = readWholeFile<Bytes>(corpusFolder() / name);
        if (bytes.size() >= signature.size() && std::equal(signature.begin(), signature.end(), bytes.begin()))
            walkArchive(name, bytes, streams);
    }
    return streams;
}

} // namespace rar15test
