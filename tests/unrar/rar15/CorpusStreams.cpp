/*
 * Gathers the packed RAR 1.5 streams of the corpus for the decoder's tests. Archives are taken in
 * name order, and those that begin with the signature are walked block by block. A main header can
 * yield a comment stream, and a file header yields one if its data is packed by version 15 and not
 * encrypted. Streams stay in archive order, because a solid one continues from the decoder state
 * its predecessors left.
 */
#include "tests/unrar/rar15/CorpusStreams.h"

#include "tests/support/Corpus.h"
#include "tests/support/PackedStreams.h"
#include "tests/support/ReadWholeFile.h"
#include "tests/unrar/rar15/Rar15Testing.h"

#include <algorithm>
#include <filesystem>

namespace rar15test {
namespace {

using namespace packedstreams;

constexpr uint8_t rar15Version = 15;

// The comment block inside a RAR 1.5 to 2.x main header: size of what it unpacks to, unpack
// version, method, the low 16 bits of the CRC-32, then the packed comment.
void addMainComment(const std::string& archive, const Bytes& bytes, size_t block, std::vector<PackedStream>& streams)
{
    // The comment block starts after the main header's 13 bytes.
    size_t comment = block + 13;
    if (little(bytes, comment + 2, 1) != typeComment)
        return;
    // This size includes the comment's own 13 header bytes: 40 means 27 packed bytes.
    size_t size = little(bytes, comment + 5, 2);
    if (little(bytes, comment + 9, 1) != rar15Version || little(bytes, comment + 10, 1) == methodStored)
        return;
    PackedStream stream{archive, "", slice(bytes, comment + 13, size - 13), little(bytes, comment + 7, 2),
        static_cast<uint32_t>(little(bytes, comment + 11, 2))};
    streams.push_back(std::move(stream));
}

void walkArchive(const std::string& archive, const Bytes& bytes, std::vector<PackedStream>& streams)
{
    bool solidArchive = false;
    bool earlierFile = false;
    walkBlocks(bytes, 0, [&](const Block& block) {
        if (block.type == typeMain) {
            solidArchive = (block.flags & mainSolid) != 0;
            if ((block.flags & mainComment) != 0 && block.headerSize > 13)
                addMainComment(archive, bytes, block.offset, streams);
        } else if (block.type == typeFile) {
            FileHeader file = readFileHeader(bytes, block);
            bool rar15 = file.version == rar15Version;
            if (rar15 && file.method != methodStored && (block.flags & fileEncrypted) == 0) {
                std::string name = file.name;
                std::replace(name.begin(), name.end(), '\\', '/');
                streams.push_back({archive, name, slice(bytes, block.dataOffset(), block.dataSize), file.unpackedSize,
                    file.crc, solidArchive && earlierFile});
            }
            // Set after the push, so the first file of a solid archive is not marked solid and the
            // second is. Stored or encrypted RAR 1.5 files count too, though they yield no stream.
            earlierFile = earlierFile || rar15;
        }
        return true;
    });
}

} // namespace

std::vector<PackedStream> corpusRar15Streams()
{
    std::vector<std::string> names;
    for (const auto& file : std::filesystem::directory_iterator(corpusFolder()))
        if (file.path().extension() == ".rar")
            names.push_back(file.path().filename().string());
    // Directory iteration has no fixed order; sorting makes runs repeatable.
    std::sort(names.begin(), names.end());
    std::vector<PackedStream> streams;
    for (const std::string& name : names) {
        Bytes bytes = readWholeFile<Bytes>(corpusFolder() / name);
        // The size test comes first so that a short file is not read past its end.
        if (bytes.size() >= signature.size() && std::equal(signature.begin(), signature.end(), bytes.begin()))
            walkArchive(name, bytes, streams);
    }
    return streams;
}

} // namespace rar15test
