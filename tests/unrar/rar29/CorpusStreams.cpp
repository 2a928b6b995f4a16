/*
 * Walks an archive's blocks volume by volume and gathers the packed streams in a Walk that
 * outlives each volume, so a file cut at a volume's end is joined when the next one is read.
 * readRar4Archive drives this: walkVolume hands each file block to addFilePart and tells whether
 * to go on, and nextVolume names the file to open. rar4Archives runs it over a folder, starting
 * only from the files isFirstVolume accepts, since later volumes are reached from their first.
 */
#include "tests/unrar/rar29/CorpusStreams.h"

#include "tests/support/PackedStreams.h"
#include "tests/support/ReadWholeFile.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>

namespace rar29test {
namespace {

using namespace packedstreams;

// The volume after `path` in its set: name.part2.rar after name.part1.rar, name.r00 after name.rar,
// name.r01 after name.r00.
std::filesystem::path nextVolume(const std::filesystem::path& path)
{
    std::string name = path.filename().string();
    size_t part = name.rfind(".part");
    if (part != std::string::npos && name.size() > 4 && name.substr(name.size() - 4) == ".rar") {
        // The digits between ".part" and ".rar" keep their width, zeros included: name.part09.rar
        // has 15 - 4 - (4 + 5) = 2 digits and gives 10, name.part01.rar gives 02. The width is a
        // minimum, so part9 becomes part10.
        size_t digits = name.size() - 4 - (part + 5);
        unsigned number = static_cast<unsigned>(std::stoul(name.substr(part + 5, digits))) + 1;
        char text[16];
        std::snprintf(text, sizeof text, "%0*u", static_cast<int>(digits), number);
        return path.parent_path() / (name.substr(0, part + 5) + text + ".rar");
    }
    std::string stem = name.substr(0, name.size() - 4);
    std::string extension = name.substr(name.size() - 4);
    // ".rar" leads to .r00; otherwise the number after ".r" goes up by one, so ".r00" gives 0 + 1
    // and ".r01".
    unsigned number = extension == ".rar" ? 0 : static_cast<unsigned>(std::stoul(extension.substr(2))) + 1;
    char text[16];
    std::snprintf(text, sizeof text, ".r%02u", number);
    return path.parent_path() / (stem + text);
}

struct Walk {
    std::string archive;
    std::vector<PackedStream> streams;
    std::optional<PackedStream> split; // a file whose parts are still being gathered
    // Set once a RAR 2.9 packed file has been met; until then a solid flag is ignored, as no
    // stream collected here comes before it.
    bool earlierFile = false;
    size_t files = 0; // files met so far, folders left out
};

// A file block's part of its stream: a new stream, or the next part of a split one.
void addFilePart(const Bytes& bytes, const Block& block, Walk& walk)
{
    // Checked before the iterators below are formed, which must stay inside the volume.
    if (block.dataOffset() + block.dataSize > bytes.size())
        throw std::out_of_range("packed data runs past the end of the volume");
    FileHeader file = readFileHeader(bytes, block);
    uint16_t flags = block.flags;
    bool rar29 = (file.version == 29 || file.version == 36) && file.method != methodStored;
    auto data = bytes.begin() + static_cast<std::ptrdiff_t>(block.dataOffset());
    auto dataEnd = data + static_cast<std::ptrdiff_t>(block.dataSize);
    // A later part adds its data and replaces the CRC, so the last part's value stays. A later
    // part of a file that isn't being gathered matches neither branch and is dropped.
    if ((flags & fileSplitBefore) != 0 && walk.split) {
        walk.split->packed.insert(walk.split->packed.end(), data, dataEnd);
        walk.split->crc = file.crc;
    } else if (rar29 && (flags & fileSplitBefore) == 0) {
        // Even a file held in one volume passes through `split`: the block below moves it to the
        // streams in the same call.
        walk.split = PackedStream{walk.archive, entryName(file.name), Bytes(data, dataEnd), file.unpackedSize, file.crc,
            (flags & fileSolid) != 0 && walk.earlierFile, (flags & fileEncrypted) != 0, false, {}};
        walk.split->ordinal = walk.files;
        if ((flags & fileSalt) != 0)
            walk.split->salt = slice(bytes, file.afterName(), 8);
    }
    if ((flags & fileSplitAfter) == 0 && walk.split) {
        walk.split->split = (flags & fileSplitBefore) != 0;
        walk.streams.push_back(std::move(*walk.split));
        walk.split.reset();
    }
    // Updated after the stream is made, so that a file doesn't count as its own predecessor.
    walk.earlierFile = walk.earlierFile || rar29;
    // Files of other methods count too, which keeps ordinals in step with a listing of the whole
    // archive. The directory mask is compared whole, as some of its bits alone don't mean a
    // folder.
    if ((flags & fileDirectory) != fileDirectory && (flags & fileSplitBefore) == 0)
        ++walk.files;
}

// One volume's blocks; returns whether the set goes on in another volume.
bool walkVolume(const Bytes& bytes, size_t start, Walk& walk)
{
    bool volume = false;
    bool encryptedHeaders = false;
    walkBlocks(bytes, start, [&](const Block& block) {
        if (block.type == typeMain) {
            volume = (block.flags & mainVolume) != 0;
            encryptedHeaders = (block.flags & mainEncryptedHeaders) != 0;
            return !encryptedHeaders;
        }
        if (block.type == typeFile)
            addFilePart(bytes, block, walk);
        return true;
    });
    // Encrypted headers end the set here, so no further volume is opened for it.
    return volume && !encryptedHeaders;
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
    // Only the first volume's bytes are kept, without whatever precedes the signature, such as a
    // self-extractor's program.
    result.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(*start), bytes.end());
    Walk walk{result.name, {}, {}, false};
    std::filesystem::path volume = path;
    // A missing volume or one without a signature ends the walk; a file still waiting for its next
    // part then stays in `walk.split` and isn't returned.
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
    // Directory iteration has no specified order; sorting makes the result repeatable.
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
