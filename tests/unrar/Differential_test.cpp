// The layer against libunarr, the reference decoder of RAR 2.x to 4.x data: every such archive of
// the corpus that libunarr reads (one volume, no stub, no encryption), the benchmark archive, and
// archives made here by the test compressors, each file unpacked by both. Wherever libunarr unpacks
// a file, the layer must give the same bytes; where it does not, the layer's own CRC check stands.
#include "tests/support/Corpus.h"
#include "tests/support/Rar20Compressor.h"
#include "tests/support/Rar29Compressor.h"
#include "tests/support/Rar3LzStreams.h"
#include "tests/unrar/UnrarTesting.h"
#include "tests/unrar/rar20/Rar20Testing.h"
#include "tests/unrar/rar20/UnarrOracle.h"

#include <map>
#include <optional>

namespace {

using namespace unrartest;

// What the layer hands the data callback, file by file, on a RAR_TEST run.
std::string* handedTo = nullptr;
int collect(unsigned char* data, int size)
{
    handedTo->append(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
    return 1;
}

struct LayerFile {
    int code = 0;
    std::string bytes;
    bool compared = true; // not a link (whose target the layer does not hand over when testing), not encrypted
};

std::map<std::string, LayerFile> throughTheLayer(const std::string& path)
{
    std::map<std::string, LayerFile> files;
    // An archive whose headers are encrypted does not open without its password, nor in libunarr.
    OpenArchive open(path);
    if (open.handle == nullptr)
        return files;
    RARSetProcessDataProc(open.handle, collect);
    RARHeaderData header{};
    while (RARReadHeader(open.handle, &header) == ERAR_SUCCESS) {
        LayerFile& file = files[header.FileName];
        bool link = header.HostOS == 3 && (header.FileAttr & 0xF000) == 0xA000;
        file.compared = !link && (header.Flags & RHDF_ENCRYPTED) == 0;
        handedTo = &file.bytes;
        file.code = RARProcessFile(open.handle, RAR_TEST, nullptr, nullptr);
    }
    handedTo = nullptr;
    return files;
}

// libunarr's files by name.
std::map<std::string, std::optional<std::string>> throughLibunarr(const std::string& archive)
{
    std::map<std::string, std::optional<std::string>> files;
    ar_stream* stream = ar_open_memory(archive.data(), archive.size());
    ar_archive* reader = stream != nullptr ? ar_open_rar_archive(stream) : nullptr;
    while (reader != nullptr && ar_parse_entry(reader)) {
        std::string name = ar_entry_get_name(reader);
        std::replace(name.begin(), name.end(), '\\', '/');
        std::string bytes(ar_entry_get_size(reader), '\0');
        bool unpacked = bytes.empty() || ar_entry_uncompress(reader, bytes.data(), bytes.size());
        files[name] = unpacked ? std::optional<std::string>(std::move(bytes)) : std::nullopt;
    }
    if (reader != nullptr)
        ar_close_archive(reader);
    if (stream != nullptr)
        ar_close(stream);
    return files;
}

// Returns how many files libunarr unpacked, each compared.
size_t compare(const std::string& path)
{
    std::string archive = readWholeFile(path);
    std::map<std::string, LayerFile> ours = throughTheLayer(path);
    size_t compared = 0;
    for (const auto& [name, reference] : throughLibunarr(archive)) {
        std::string where = path;
        where += ": ";
        where += name;
        SCOPED_TRACE(where);
        auto found = ours.find(name);
        if (!reference || found == ours.end() || !found->second.compared)
            continue;
        EXPECT_EQ(found->second.code, ERAR_SUCCESS);
        EXPECT_TRUE(found->second.bytes == *reference) << "the layer's bytes differ from libunarr's";
        ++compared;
    }
    return compared;
}

bool plainRar4(const std::string& bytes)
{
    return bytes.compare(0, 7, std::string("Rar!\x1A\x07\x00", 7)) == 0;
}

TEST(DifferentialTest, the_corpus_unpacks_as_libunarr_unpacks_it)
{
    SKIP_WITHOUT_CORPUS();
    size_t compared = 0;
    for (const ManifestRow& row : manifestRows()) {
        if (row.name != "-")
            continue;
        std::string path = (corpusFolder() / row.archive).string();
        if (plainRar4(readWholeFile(path)))
            compared += compare(path);
    }
    EXPECT_GE(compared, 20u);
}

TEST(DifferentialTest, the_benchmark_archive_unpacks_as_libunarr_unpacks_it)
{
    const fs::path archive = fs::path(MOLBRIN_BENCH_FIXTURES) / "ppmd-lzss.rar";
    if (!fs::exists(archive))
        GTEST_SKIP() << "no benchmark archive at " << archive;
    EXPECT_EQ(compare(archive.string()), 1u);
}

TEST(DifferentialTest, archives_of_the_test_compressors_unpack_as_libunarr_unpacks_them)
{
    TempFolder folder;
    // RAR 2.0: a solid run through LZ and the multimedia mode, and files of their own.
    for (bool solid : {true, false}) {
        rar20test::Rar20Compressor compressor;
        std::vector<std::string> packed, unpacked;
        for (unsigned i = 0; i < 6; ++i) {
            if (!solid)
                compressor = rar20test::Rar20Compressor();
            unpacked.push_back(
                i % 2 == 0 ? rar20test::wordsText(20000 + i, i) : rar20test::audioSamples(9000, i % 4 + 1, i));
            packed.push_back(compressor.compressFile(unpacked.back(), {{0, i % 2 == 0 ? 0 : i % 4 + 1}}));
        }
        std::string path = (folder.path() / (solid ? "rar20-solid.rar" : "rar20.rar")).string();
        rarwriter::writeFile(path, rar20test::archiveOf(packed, unpacked, solid));
        EXPECT_EQ(compare(path), unpacked.size());
    }
    // RAR 3: hand-built LZ streams, the first sending the code the others keep.
    rarwriter::PackedArchive rar3;
    rar3.solid = true;
    for (size_t i = 0; i < 5; ++i) {
        size_t count = 50 + i;
        std::string stream = rar3lz::lzStreamEndingInZero(count, i == 0);
        std::string text(count, 'A');
        rar3.files.push_back({.name = std::string(1, 'a').append(std::to_string(i)),
            .packed = stream,
            .unpackedSize = text.size(),
            .crc = rarwriter::crc32(0, text.data(), text.size()),
            .continuesSolid = i > 0});
    }
    std::string path = (folder.path() / "rar3-solid.rar").string();
    rarwriter::writeFile(path, rarwriter::buildVolumes(rar3).front());
    EXPECT_EQ(compare(path), rar3.files.size());
    // RAR 2.9 by the test compressor: a solid run whose files match into the ones before.
    rarwriter::PackedArchive rar29;
    rar29.solid = true;
    rar29pack::Rar29Writer writer;
    std::string text = rar20test::wordsText(200000, 45);
    for (size_t i = 0; i < 4; ++i) {
        std::string part = text.substr(i * 30000, 50000);
        writer.compress(rar29pack::Bytes(part.begin(), part.end()));
        rar29pack::Bytes packed = writer.endFile();
        rar29.files.push_back({.name = std::string(1, 'b').append(std::to_string(i)),
            .packed = std::string(packed.begin(), packed.end()),
            .unpackedSize = part.size(),
            .crc = rarwriter::crc32(0, part.data(), part.size()),
            .continuesSolid = i > 0});
    }
    path = (folder.path() / "rar29-solid.rar").string();
    rarwriter::writeFile(path, rarwriter::buildVolumes(rar29).front());
    EXPECT_EQ(compare(path), rar29.files.size());
}

} // namespace
