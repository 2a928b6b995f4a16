// RAR 2.0 archives through the layer, decoded by our own decoder: solid runs unpacked whatever the
// caller skips (each skipped file decoded into nothing as the walk meets it), files split over
// volumes, a file of more than 4 GiB, and solid runs whose first file fails, where every later
// file's result is what its own data allows.
#include "tests/support/Rar20Compressor.h"
#include "tests/support/Rar29Compressor.h"
#include "tests/support/Rar3LzStreams.h"
#include "tests/unrar/UnrarTesting.h"
#include "tests/unrar/rar20/Rar20Testing.h"

#include <cstdio>
#include <fstream>

namespace {

using namespace unrartest;
using rar20test::Rar20Compressor;

enum class Step { Extract, Skip, ReadOn };

std::string numbered(const char* stem, size_t number)
{
    std::string name(stem);
    name += std::to_string(number);
    return name;
}

struct RunFile {
    std::string name;
    std::string data;
    std::string packed;
};

// A solid run of RAR 2.0 files, each but the first going on from the one before.
std::vector<RunFile> solidRun(size_t count, size_t size)
{
    Rar20Compressor compressor;
    std::string text = rar20test::wordsText(size * count, 40);
    std::vector<RunFile> files;
    for (size_t i = 0; i < count; ++i) {
        RunFile file{numbered("f", i), text.substr(i * size / 2, size)};
        if (i % 3 == 2)
            file.data = rar20test::audioSamples(size, 2, static_cast<uint32_t>(i));
        file.packed = compressor.compressFile(file.data, {{0, i % 3 == 2 ? 2u : 0u}});
        files.push_back(file);
    }
    return files;
}

rarwriter::PackedArchive packedArchive(const std::vector<RunFile>& files, bool solid = true)
{
    rarwriter::PackedArchive archive;
    archive.solid = solid;
    for (size_t i = 0; i < files.size(); ++i) {
        rarwriter::PackedFile file;
        file.name = files[i].name;
        file.packed = files[i].packed;
        file.unpackedSize = files[i].data.size();
        file.crc = rarwriter::crc32(0, files[i].data.data(), files[i].data.size());
        file.unpackVersion = 20;
        file.method = 0x33;
        file.continuesSolid = solid && i > 0;
        archive.files.push_back(file);
    }
    return archive;
}

std::string writeVolumes(const fs::path& folder, const rarwriter::PackedArchive& archive)
{
    std::vector<std::string> volumes = rarwriter::buildVolumes(archive);
    for (size_t i = 0; i < volumes.size(); ++i) {
        std::string name = volumes.size() == 1 ? "run.rar" : "run.part" + std::to_string(i + 1) + ".rar";
        rarwriter::writeFile((folder / name).string(), volumes[i]);
    }
    return (folder / (volumes.size() == 1 ? "run.rar" : "run.part1.rar")).string();
}

// Each file's code, after the steps given (the last step repeats for the files after them).
std::vector<int> runSteps(const std::string& archive, const fs::path& out, const std::vector<Step>& steps)
{
    OpenArchive open(archive);
    EXPECT_EQ(open.data.OpenResult, 0u);
    std::vector<int> codes;
    std::string folder = out.string();
    RARHeaderData header{};
    for (size_t i = 0; RARReadHeader(open.handle, &header) == ERAR_SUCCESS; ++i) {
        Step step = steps[std::min(i, steps.size() - 1)];
        int code = ERAR_SUCCESS;
        if (step != Step::ReadOn)
            code = RARProcessFile(open.handle, step == Step::Skip ? RAR_SKIP : RAR_EXTRACT, folder.data(), nullptr);
        codes.push_back(code);
    }
    return codes;
}

class Rar4EngineTest : public testing::Test {
protected:
    TempFolder folder_;
};

TEST_F(Rar4EngineTest, a_solid_run_unpacks_whatever_the_caller_skips)
{
    const std::vector<RunFile> files = solidRun(7, 20000);
    std::string archive = writeVolumes(folder_.path(), packedArchive(files));
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    using enum Step;
    for (const Case& c : {Case{"every file", {Extract}}, Case{"the first skipped", {Skip, Extract}},
             Case{"all but the last skipped", {Skip, Skip, Skip, Skip, Skip, Skip, Extract}},
             Case{"every other skipped", {Skip, Extract, Skip, Extract, Skip, Extract, Skip}},
             Case{"headers read on without processing", {ReadOn, ReadOn, Extract, ReadOn, Extract}}}) {
        SCOPED_TRACE(c.what);
        fs::path out = folder_.path() / c.what;
        fs::create_directories(out);
        std::vector<int> codes = runSteps(archive, out, c.steps);
        ASSERT_EQ(codes.size(), files.size());
        for (size_t i = 0; i < files.size(); ++i) {
            Step step = c.steps[std::min(i, c.steps.size() - 1)];
            EXPECT_EQ(codes[i], ERAR_SUCCESS) << files[i].name;
            if (step == Extract)
                EXPECT_TRUE(readWholeFile(out / files[i].name) == files[i].data) << files[i].name;
            else
                EXPECT_FALSE(fs::exists(out / files[i].name)) << files[i].name;
        }
    }
}

TEST_F(Rar4EngineTest, a_solid_run_split_over_volumes_unpacks)
{
    const std::vector<RunFile> files = solidRun(5, 30000);
    rarwriter::PackedArchive packed = packedArchive(files);
    packed.volumeData = 7000;
    std::string archive = writeVolumes(folder_.path(), packed);
    ASSERT_TRUE(fs::exists(folder_.path() / "run.part3.rar"));
    fs::path out = folder_.path() / "out";
    ArchiveRun run = processAll(archive, RAR_EXTRACT, out);
    ASSERT_EQ(run.files.size(), files.size());
    for (const RunFile& file : files) {
        EXPECT_EQ(codeOf(run, file.name), ERAR_SUCCESS);
        EXPECT_TRUE(readWholeFile(out / file.name) == file.data) << file.name;
    }
}

// The first file of a solid run fails in three ways. Where its data decoded (a wrong CRC) or was
// decoded all the same (it could not be created), every later file unpacks; where its data is cut,
// a later file that needs nothing of it (a table of its own, literals only) unpacks and one whose
// matches reach into it fails.
TEST_F(Rar4EngineTest, a_failed_first_file_costs_only_the_files_that_depend_on_it)
{
    Rar20Compressor compressor;
    std::vector<RunFile> files;
    std::string text = rar20test::wordsText(60000, 41);
    files.push_back({"first", text.substr(0, 30000)});
    files.back().packed = compressor.compressFile(files.back().data);
    files.push_back({"own", rar20test::randomBytes(3000, 42)});
    files.back().packed = compressor.compressFile(files.back().data, {}, true, false);
    files.push_back({"dependent", text.substr(100, 20000)});
    files.back().packed = compressor.compressFile(files.back().data);
    struct Case {
        const char* what;
        int firstCode;
        int dependentCode;
    };
    for (const Case& c : {Case{"a wrong CRC", ERAR_BAD_DATA, ERAR_SUCCESS},
             Case{"cannot be created", ERAR_ECREATE, ERAR_SUCCESS}, Case{"cut", ERAR_BAD_DATA, ERAR_BAD_DATA}}) {
        SCOPED_TRACE(c.what);
        fs::path here = folder_.path() / c.what;
        fs::path out = here / "out";
        fs::create_directories(out);
        rarwriter::PackedArchive packed = packedArchive(files);
        if (std::string(c.what) == "a wrong CRC")
            packed.files[0].crc ^= 1;
        else if (std::string(c.what) == "cut")
            packed.files[0].packed.resize(packed.files[0].packed.size() / 2);
        else
            fs::create_directories(out / "first" / "in the way");
        ArchiveRun run = processAll(writeVolumes(here, packed), RAR_EXTRACT, out);
        EXPECT_EQ(codeOf(run, "first"), c.firstCode);
        EXPECT_EQ(codeOf(run, "own"), ERAR_SUCCESS);
        EXPECT_TRUE(readWholeFile(out / "own") == files[1].data);
        EXPECT_EQ(codeOf(run, "dependent"), c.dependentCode);
        if (c.dependentCode == ERAR_SUCCESS)
            EXPECT_TRUE(readWholeFile(out / "dependent") == files[2].data);
        else
            EXPECT_FALSE(fs::exists(out / "dependent"));
    }
}

// Thousands of files behind a first file that fails: each later one is decoded once, in the walk's
// order, so the run ends quickly whatever its length (the benchmark measures how quickly).
TEST_F(Rar4EngineTest, a_long_solid_run_behind_a_failed_first_file_unpacks_every_file_it_can)
{
    Rar20Compressor compressor;
    std::vector<RunFile> files;
    files.push_back({"first", rar20test::wordsText(5000, 43)});
    files.back().packed = compressor.compressFile(files.back().data);
    files.back().packed.resize(files.back().packed.size() / 2);
    for (int i = 0; i < 3000; ++i) {
        files.push_back({numbered("f", i), numbered("file ", i)});
        files.back().packed = compressor.compressFile(files.back().data, {}, true, false);
    }
    ArchiveRun run = processAll(writeVolumes(folder_.path(), packedArchive(files)), RAR_TEST, {});
    ASSERT_EQ(run.files.size(), files.size());
    EXPECT_EQ(run.files[0].code, ERAR_BAD_DATA);
    for (size_t i = 1; i < run.files.size(); ++i)
        ASSERT_EQ(run.files[i].code, ERAR_SUCCESS) << run.files[i].name;
}

// The same for RAR 3 data, the case that once cost minutes: a solid run of a thousand files behind
// a first one that fails. Each later file keeps the first one's code and needs nothing else of it:
// where the first file's data was decoded (a wrong CRC, a file that cannot be created) every later
// file unpacks; where it was cut, its code is lost and every later one fails. Encrypted, each
// file's data also ends with a zero byte before the cipher's padding.
TEST_F(Rar4EngineTest, a_rar3_solid_run_behind_a_failed_first_file_gets_every_result_right)
{
    struct Case {
        const char* what;
        int firstCode;
        int laterCode;
        const char* password;
    };
    for (const Case& c : {Case{"a wrong CRC", ERAR_BAD_DATA, ERAR_SUCCESS, ""},
             Case{"cannot be created", ERAR_ECREATE, ERAR_SUCCESS, ""}, Case{"cut", ERAR_BAD_DATA, ERAR_BAD_DATA, ""},
             Case{"a wrong CRC, encrypted", ERAR_BAD_DATA, ERAR_SUCCESS, "secret"}}) {
        SCOPED_TRACE(c.what);
        std::string what = c.what;
        // Files are written only where the first must fail to be created; the others test.
        bool extract = what == "cannot be created";
        rarwriter::PackedArchive archive;
        archive.solid = true;
        for (size_t i = 0; i < (extract ? 100u : 1000u); ++i) {
            size_t count = 20 + i % 7;
            std::string packed = rar3lz::lzStreamEndingInZero(count, i == 0);
            std::string text(count, 'A');
            archive.files.push_back({.name = numbered("f", i),
                .packed = packed,
                .unpackedSize = text.size(),
                .crc = rarwriter::crc32(0, text.data(), text.size()),
                .continuesSolid = i > 0,
                .password = c.password});
        }
        fs::path here = folder_.path() / what;
        fs::path out = here / "out";
        fs::create_directories(out);
        if (what.starts_with("a wrong CRC"))
            archive.files[0].crc ^= 1;
        else if (what == "cut")
            archive.files[0].packed.resize(4);
        else
            fs::create_directories(out / "f0" / "in the way");
        ArchiveRun run = processAll(
            writeVolumes(here, archive), extract ? RAR_EXTRACT : RAR_TEST, out, nullptr, nullptr, c.password);
        ASSERT_EQ(run.files.size(), archive.files.size());
        EXPECT_EQ(run.files[0].code, c.firstCode);
        for (size_t i = 1; i < run.files.size(); ++i) {
            ASSERT_EQ(run.files[i].code, c.laterCode) << run.files[i].name;
        }
        if (extract) {
            EXPECT_EQ(readWholeFile(out / "f99"), std::string(archive.files[99].unpackedSize, 'A'));
        }
    }
}

// A filter program that is not one of the standard ones: the file cannot be unpacked here (14), the
// layer says why, and the next file of the archive, which does not depend on it, still unpacks.
TEST_F(Rar4EngineTest, a_file_asking_for_an_unknown_filter_program_fails_with_14)
{
    std::string text = rar20test::wordsText(3000, 44);
    rar29pack::Rar29Writer unknown;
    unknown.compress(rar29pack::Bytes(text.begin(), text.begin() + 1000));
    rar29pack::Bytes program = rar29pack::programCode(rar29pack::Filter::Delta);
    program[5] ^= 1; // another CRC, the parity mended
    program[0] ^= 1;
    unknown.filterProgram(program, 0, 100, 1);
    unknown.compress(rar29pack::Bytes(text.begin() + 1000, text.end()));
    rar29pack::Bytes filtered = unknown.endFile();
    rar29pack::Rar29Writer plain;
    plain.compress(rar29pack::Bytes(text.begin(), text.end()));
    rar29pack::Bytes unfiltered = plain.endFile();
    const uint32_t crc = rarwriter::crc32(0, text.data(), text.size());
    rarwriter::PackedArchive archive;
    archive.files = {{.name = "unknown",
                         .packed = std::string(filtered.begin(), filtered.end()),
                         .unpackedSize = text.size(),
                         .crc = crc},
        {.name = "plain",
            .packed = std::string(unfiltered.begin(), unfiltered.end()),
            .unpackedSize = text.size(),
            .crc = crc}};
    fs::path out = folder_.path() / "out";
    ArchiveRun run = processAll(writeVolumes(folder_.path(), archive), RAR_EXTRACT, out);
    EXPECT_EQ(codeOf(run, "unknown"), ERAR_UNKNOWN_FORMAT);
    EXPECT_FALSE(fs::exists(out / "unknown"));
    EXPECT_EQ(codeOf(run, "plain"), ERAR_SUCCESS);
    EXPECT_TRUE(readWholeFile(out / "plain") == text);
}

// A caller that asks again for a file after a wrong password opens the archive anew and skips the
// files before it, setting the password only then (as TRAR does): the encrypted files skipped
// without a password wait, and are decoded once a file is unpacked with it.
TEST_F(Rar4EngineTest, encrypted_files_skipped_before_the_password_is_set_are_decoded_after)
{
    rarwriter::PackedArchive archive;
    archive.solid = true;
    std::vector<std::string> texts;
    for (size_t i = 0; i < 4; ++i) {
        size_t count = 30 + i;
        std::string packed = rar3lz::lzStreamEndingInZero(count, i == 0);
        texts.emplace_back(count, 'A');
        archive.files.push_back({.name = numbered("f", i),
            .packed = packed,
            .unpackedSize = texts.back().size(),
            .crc = rarwriter::crc32(0, texts.back().data(), texts.back().size()),
            .continuesSolid = i > 0,
            .password = "secret"});
    }
    std::string path = writeVolumes(folder_.path(), archive);
    fs::path out = folder_.path() / "out";
    std::string folder = out.string();
    OpenArchive open(path);
    RARHeaderData header{};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(RARReadHeader(open.handle, &header), ERAR_SUCCESS);
        ASSERT_EQ(RARProcessFile(open.handle, RAR_SKIP, nullptr, nullptr), ERAR_SUCCESS);
    }
    char password[] = "secret";
    RARSetPassword(open.handle, password);
    ASSERT_EQ(RARReadHeader(open.handle, &header), ERAR_SUCCESS);
    EXPECT_EQ(RARProcessFile(open.handle, RAR_EXTRACT, folder.data(), nullptr), ERAR_SUCCESS);
    EXPECT_EQ(readWholeFile(out / "f3"), texts[3]);
}

// A RAR 4 link keeps its target as compressed data of the solid run; testing the archive, which
// creates no link, still decodes it, so that the file after it is right.
TEST_F(Rar4EngineTest, a_link_inside_a_solid_run_is_decoded_when_testing)
{
    Rar20Compressor compressor;
    const std::string first = rar20test::wordsText(20000, 46);
    const std::string target = "some/where/else.txt";
    const std::string last = first.substr(5000, 10000) + target;
    std::vector<RunFile> files = {{"first", first}, {"link", target}, {"last", last}};
    for (RunFile& file : files)
        file.packed = compressor.compressFile(file.data);
    rarwriter::PackedArchive packed = packedArchive(files);
    packed.files[1].unixMode = 0120777;
    ArchiveRun run = processAll(writeVolumes(folder_.path(), packed), RAR_TEST, {});
    ASSERT_EQ(run.files.size(), 3u);
    for (const ProcessedFile& file : run.files)
        EXPECT_EQ(file.code, ERAR_SUCCESS) << file.name;
}

// A RAR 4 file header with the high halves of both sizes, for a file whose sizes pass 4 GiB.
std::string largeFileHeader(uint64_t packedSize, uint64_t unpackedSize, uint32_t crc)
{
    std::string h;
    auto put = [&h](uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            h.push_back(static_cast<char>(value >> (8 * i)));
    };
    const std::string name = "large";
    put(0, 2); // header CRC, filled in below
    put(0x74, 1);
    put(0x8000 | 0x0100, 2); // data follows, high sizes follow
    put(32 + 8 + name.size(), 2);
    put(packedSize & 0xFFFFFFFF, 4);
    put(unpackedSize & 0xFFFFFFFF, 4);
    put(3, 1); // Unix
    put(crc, 4);
    put(0x5A210000, 4); // 2025-01-01
    put(20, 1);
    put(0x33, 1);
    put(name.size(), 2);
    put(0100644, 4);
    put(packedSize >> 32, 4);
    put(unpackedSize >> 32, 4);
    h += name;
    uint32_t headerCrc = rarwriter::crc32(0, h.data() + 2, h.size() - 2);
    h[0] = static_cast<char>(headerCrc);
    h[1] = static_cast<char>(headerCrc >> 8);
    return h;
}

// A stream of 'A's: one literal, one match of 258 bytes at distance 1, then that match again.
std::string repeatedLetterStream(uint64_t size)
{
    std::string bits;
    auto put = [&bits](uint32_t value, unsigned count) {
        for (unsigned i = count; i-- > 0;)
            bits.push_back(((value >> i) & 1) != 0 ? '1' : '0');
    };
    put(0, 2); // LZ, fresh lengths
    // Level code: symbols 0, 1, 2 and 18 of two bits each.
    for (unsigned symbol = 0; symbol < 19; ++symbol)
        put(symbol <= 2 || symbol == 18 ? 2 : 0, 4);
    // Codes: 0 -> 00, 1 -> 01, 2 -> 10, 18 -> 11. Main lengths: 'A' 2, 256 1, 297 2; distance and
    // length codes: symbols 0 and 1 of length 1.
    auto zeros = [&](unsigned count) {
        while (count > 0) {
            unsigned n = std::min(count, 138u);
            if (n < 11) {
                for (unsigned i = 0; i < n; ++i)
                    put(0, 2);
            } else {
                put(3, 2);
                put(n - 11, 7);
            }
            count -= n;
        }
    };
    zeros(65);
    put(2, 2); // 'A': 2
    zeros(256 - 66);
    put(1, 2); // 256: 1
    zeros(296 - 256);
    put(2, 2); // 297: 2
    put(1, 2); // distance 0: 1
    put(1, 2); // distance 1: 1
    zeros(46);
    put(1, 2); // length 0: 1
    put(1, 2); // length 1: 1
    zeros(26);
    // Canonical codes: 256 -> 0, 'A' -> 10, 297 -> 11.
    put(2, 2);
    put(3, 2);
    put(31, 5); // length 224 + 31 + 3
    put(0, 1);  // distance symbol 0: distance 1
    for (uint64_t made = 259; made < size; made += 258)
        put(0, 1);
    while (bits.size() % 8 != 0)
        bits.push_back('0');
    std::string bytes(bits.size() / 8, '\0');
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1')
            bytes[i / 8] = static_cast<char>(bytes[i / 8] | (0x80 >> (i % 8)));
    return bytes;
}

// Both sizes need their high halves: 4 GiB and more of output, and packed data that the header
// claims is longer still (a sparse archive, whose hole the decoder never reaches).
TEST_F(Rar4EngineTest, a_file_of_more_than_4_gib_unpacks)
{
    const uint64_t unpackedSize = (uint64_t{1} << 32) + 1000;
    const std::string stream = repeatedLetterStream(unpackedSize);
    const uint64_t packedSize = (uint64_t{1} << 32) + stream.size();
    uint32_t crc = 0;
    {
        std::string letters(1 << 20, 'A');
        for (uint64_t done = 0; done < unpackedSize; done += letters.size())
            crc = rarwriter::crc32(crc, letters.data(), std::min<uint64_t>(letters.size(), unpackedSize - done));
    }
    std::string path = (folder_.path() / "large.rar").string();
    {
        std::string start = std::string("Rar!\x1A\x07\x00", 7);
        std::string main("\x00\x00\x73\x00\x00\x0D\x00\x00\x00\x00\x00\x00\x00", 13);
        uint32_t mainCrc = rarwriter::crc32(0, main.data() + 2, main.size() - 2);
        main[0] = static_cast<char>(mainCrc);
        main[1] = static_cast<char>(mainCrc >> 8);
        std::ofstream file(path, std::ios::binary);
        file << start << main << largeFileHeader(packedSize, unpackedSize, crc) << stream;
        file.seekp(static_cast<std::streamoff>(start.size() + main.size() + 40 + 5 + packedSize));
        std::string end("\xC4\x3D\x7B\x00\x40\x07\x00", 7);
        file << end;
        ASSERT_TRUE(file.good());
    }
    static uint64_t handed;
    handed = 0;
    ArchiveRun run = processAll(path, RAR_TEST, {}, [](unsigned char*, int size) {
        handed += static_cast<uint64_t>(size);
        return 1;
    });
    ASSERT_EQ(run.files.size(), 1u);
    EXPECT_EQ(run.files[0].code, ERAR_SUCCESS);
    EXPECT_EQ(handed, unpackedSize);
    EXPECT_EQ(run.files[0].header.UnpSize, 1000u); // the low half, as the header record keeps it
}

} // namespace
