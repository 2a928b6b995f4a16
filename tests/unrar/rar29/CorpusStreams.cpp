#include "tests/unrar/rar29/CorpusStreams.h"

#include "tests/support/ReadWholeFile.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>

namespace rar29test {
namespace {

constexpr uint8_t typeMain = 0x73;
constexpr uint8_t typeFile = 0x74;
constexpr uint8_t typeEnd = 0x7B;
constexpr uint16_t mainVolume = 0x0001;
constexpr uint16_t mainEncryptedHeaders = 0x0080;
constexpr uint16_t mainFirstVolume = 0x0100;
constexpr uint16_t fileSplitBefore = 0x0001;
constexpr uint16_t fileSplitAfter = 0x0002;
constexpr uint16_t fileEncrypted = 0x0004;
constexpr uint16_t fileSolid = 0x0010;
constexpr uint16_t fileLarge = 0x0100;
constexpr uint16_t fileSalt = 0x0400;
constexpr uint16_t fileDirectory = 0x00E0; // all three dictionary bits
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

std::optional<size_t> signatureAt(const Bytes& bytes)
{
    auto found = std::search(bytes.begin(), bytes.end(), signature.begin(), signature.end());
    if (found == bytes.end())
        return std::nullopt;
    return static_cast<size_t>(found - bytes.begin());
}

// The volume after `path` in its set: name.part2.rar after name.part1.rar, name.r00 after name.rar,
// name.r01 after name.r00.
std::filesystem::path nextVolume(const std::filesystem::path& path)
{
    std::string name = path.filename().string();
    size_t part = name.rfind(".part");
    if (part != std::string::npos && name.size() > 4 && name.substr(name.size() - 4) == ".rar") {
        size_t digits = name.size() - 4 - (part + 5);
        unsigned number = static_cast<unsigned>(std::stoul(name.substr(part + 5, digits))) + 1;
        char text[16];
        std::snprintf(text, sizeof text, "%0*u", static_cast<int>(digits), number);
        return path.parent_path() / (name.substr(0, part + 5) + text + ".rar");
    }
    std::string stem = name.substr(0, name.size() - 4);
    std::string extension = name.substr(name.size() - 4);
    unsigned number = extension == ".rar" ? 0 : static_cast<unsigned>(std::stoul(extension.substr(2))) + 1;
    char text[16];
    std::snprintf(text, sizeof text, ".r%02u", number);
    return path.parent_path() / (stem + text);
}

struct Walk {
    std::string archive;
    std::vector<PackedStream> streams;
    std::optional<PackedStream> split; // a file whose parts are still being gathered
    bool earlierFile = false;
    size_t files = 0; // files met so far, folders left out
};

// One volume's blocks; returns whether the set goes on in another volume.
bool walkVolume(const Bytes& bytes, size_t start, Walk& walk)
{
    bool volume = false;
    size_t block = start + signature.size();
    while (block + 7 <= bytes.size()) {
        uint8_t type = static_cast<uint8_t>(little(bytes, block + 2, 1));
        uint16_t flags = static_cast<uint16_t>(little(bytes, block + 3, 2));
        size_t headerSize = little(bytes, block + 5, 2);
        if (headerSize < 7 || type == typeEnd)
            break;
        uint64_t dataSize = (flags & blockHasData) != 0 ? little(bytes, block + 7, 4) : 0;
        if (type == typeMain) {
            volume = (flags & mainVolume) != 0;
            if ((flags & mainEncryptedHeaders) != 0)
                return false;
        } else if (type == typeFile) {
            dataSize = little(bytes, block + 7, 4);
            uint64_t unpackedSize = little(bytes, block + 11, 4);
            size_t nameOffset = block + 32;
            if ((flags & fileLarge) != 0) {
                dataSize |= little(bytes, block + 32, 4) << 32;
                unpackedSize |= little(bytes, block + 36, 4) << 32;
                nameOffset += 8;
            }
            if (block + headerSize + dataSize > bytes.size())
                throw std::out_of_range("packed data runs past the end of the volume");
            uint8_t version = static_cast<uint8_t>(little(bytes, block + 24, 1));
            bool rar29 = (version == 29 || version == 36) && little(bytes, block + 25, 1) != methodStored;
            size_t nameSize = little(bytes, block + 26, 2);
            std::string name(bytes.begin() + static_cast<std::ptrdiff_t>(nameOffset),
                bytes.begin() + static_cast<std::ptrdiff_t>(nameOffset + nameSize));
            name = name.substr(0, name.find('\0')); // a Unicode name follows the plain one
            std::replace(name.begin(), name.end(), '\\', '/');
            auto data = bytes.begin() + static_cast<std::ptrdiff_t>(block + headerSize);
            if ((flags & fileSplitBefore) != 0 && walk.split) {
                walk.split->packed.insert(walk.split->packed.end(), data, data + static_cast<std::ptrdiff_t>(dataSize));
                walk.split->crc = static_cast<uint32_t>(little(bytes, block + 16, 4));
            } else if (rar29 && (flags & fileSplitBefore) == 0) {
                walk.split = PackedStream{walk.archive, name, Bytes(data, data + static_cast<std::ptrdiff_t>(dataSize)),
                    unpackedSize, static_cast<uint32_t>(little(bytes, block + 16, 4)),
                    (flags & fileSolid) != 0 && walk.earlierFile, (flags & fileEncrypted) != 0, false, {}};
                walk.split->ordinal = walk.files;
                if ((flags & fileSalt) != 0) {
                    auto salt = bytes.begin() + static_cast<std::ptrdiff_t>(nameOffset + nameSize);
                    walk.split->salt.assign(salt, salt + 8);
                }
            }
            if ((flags & fileSplitAfter) == 0 && walk.split) {
                walk.split->split = (flags & fileSplitBefore) != 0;
                walk.streams.push_back(std::move(*walk.split));
                walk.split.reset();
            }
            walk.earlierFile = walk.earlierFile || rar29;
            if ((flags & fileDirectory) != fileDirectory && (flags & fileSplitBefore) == 0)
                ++walk.files;
        }
        block += headerSize + dataSize;
    }
    return volume;
}

bool isFirstVolume(const Bytes& bytes, size_t start)
{
    size_t block = start + signature.size();
    if (little(bytes, block + 2, 1) != typeMain)
        return true;
    uint16_t flags = static_cast<uint16_t>(little(bytes, block + 3, 2));
    // Old archives have no first-volume flag: their first volume is the .rar.
    return (flags & mainVolume) == 0 || (flags & mainFirstVolume) != 0;
}

} // namespace

Rar4Archive readRar4Archive(const std::filesystem::path& path)
{
    Rar4Archive result;
    result.name = path.filename().string();
    Bytes bytes = readWholeFile<Bytes>(path);
    std::optional<size_t> start = signatureAt(bytes);
    if (!start)
        return result;
    result.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(*start), bytes.end());
    Walk walk{result.name, {}, {}, false};
    std::filesystem::path volume = path;
    while (walkVolume(bytes, *start, walk)) {
        volume = nextVolume(volume);
        if (!std::filesystem::exists(volume))
            break;
        bytes = readWholeFile<Bytes>(volume);
        start = signatureAt(bytes);
        if (!start)
            break;
    }
    result.streams = std::move(walk.streams);
    return result;
}

std::vector<Rar4Archive> rar4Archives(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> paths;
    for (const auto& file : std::filesystem::directory_iterator(folder))
        if (file.path().extension() == ".rar" || file.path().extension() == ".sfx")
            paths.push_back(file.path());
    std::sort(paths.begin(), paths.end());
    std::vector<Rar4Archive> archives;
    for (const auto& path : paths) {
        Bytes bytes = readWholeFile<Bytes>(path);
        std::optional<size_t> start = signatureAt(bytes);
        if (!start || !isFirstVolume(bytes, *start))
            continue;
        archives.push_back(readRar4Archive(path));
    }
    return archives;
}

} // namespace rar29test
