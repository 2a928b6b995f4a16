// RAR 2.x to 4.x compressed files reach the decoder as one stream of packed data, whatever the
// volumes, stub or encryption around them: real compressed data cut into volume sets
// by the test writer, a solid archive behind a stub, the corpus's encrypted archives, and stored
// and compressed files encrypted here with AES-128. A file that fails leaves nothing behind.
#include "tests/support/Corpus.h"
#include "tests/support/Rar3LzStreams.h"
#include "tests/unrar/UnrarTesting.h"

namespace {

using namespace unrartest;
using rar3lz::lzStreamEndingInZero;

const fs::path corpus = corpusFolder();
// The path comes from a macro set at build time, and the benchmark archive may be absent from it.
// The one test that reads it checks first and skips, while the other tests need only the corpus.
const fs::path bench = MOLBRIN_BENCH_FIXTURES;

// Hashes the whole string in one step from a start value of 0. keepCrc starts from 0 too and goes
// on piece by piece, so both give the same number for the same bytes however the data was cut.
uint32_t crcOf(const std::string& data)
{
    return rarwriter::crc32(0, data.data(), data.size());
}

// The CRC-32 of what the layer hands the data callback, file by file, on a RAR_TEST run.
std::vector<uint32_t> handedCrcs;
// The callback gets no pointer to the caller's own data, so the running CRC has to live in a
// global. The vector must already hold an entry for the current file, because back() on an empty
// vector is undefined. Returning 1 tells the unrar layer to go on; 0 would cancel the operation.
int keepCrc(unsigned char* data, int size)
{
    handedCrcs.back() = rarwriter::crc32(handedCrcs.back(), data, static_cast<size_t>(size));
    return 1;
}

struct TestedFile {
    std::string name;
    int code = 0;
    // Stays 0 when the callback is handed no data, which is also the CRC-32 of an empty file.
    uint32_t handedCrc = 0;
};

// Runs RAR_TEST over every file the reader offers and pairs each result code with the CRC that
// keepCrc gathered. Nothing is written to disk. If the archive can't be opened, the failure is
// recorded and the result is empty, so callers must compare the number of files before they index
// into it.
std::vector<TestedFile> testAll(const std::string& archive, const std::string& password = {})
{
    std::vector<TestedFile> tested;
    OpenArchive open(archive);
    EXPECT_NE(open.handle, nullptr) << archive;
    if (open.handle == nullptr)
        return tested;
    RARSetProcessDataProc(open.handle, keepCrc);
    // The API takes a char* for the password, hence the cast. An empty password means that none is
    // set at all.
    if (!password.empty())
        RARSetPassword(open.handle, const_cast<char*>(password.c_str()));
    RARHeaderData header{};
    // Any code other than success ends the loop, a read error just as much as the end of the
    // archive. Only the caller's check of the count tells the two apart.
    while (RARReadHeader(open.handle, &header) == ERAR_SUCCESS) {
        // This has to come before RARProcessFile, whose callback writes into the last entry.
        // Entries from earlier calls stay in front and do no harm, since only the last one is
        // used.
        handedCrcs.push_back(0);
        int code = RARProcessFile(open.handle, RAR_TEST, nullptr, nullptr);
        tested.push_back({header.FileName, code, handedCrcs.back()});
    }
    return tested;
}

// The volumes under name.part1.rar, name.part2.rar...; the first one's path.
std::string writeVolumes(const fs::path& folder, const std::string& name, const std::vector<std::string>& volumes)
{
    // Parts count from 1 without leading zeros, so volumes[0] becomes name.part1.rar and a tenth
    // volume would be name.part10.rar. A set of one volume is still named part1.
    for (size_t i = 0; i < volumes.size(); ++i)
        rarwriter::writeFile((folder / (name + ".part" + std::to_string(i + 1) + ".rar")).string(), volumes[i]);
    return (folder / (name + ".part1.rar")).string();
}

class PlainArchiveTest : public testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_CORPUS();
        // The vector is global and outlives each test, so what an earlier test left is dropped
        // here.
        handedCrcs.clear();
    }
    // The packed files of a corpus archive, as the RAR archiver made them.
    std::vector<rarwriter::PackedFile> packedFiles(const fs::path& archive)
    {
        return rarwriter::packedFilesOf(readWholeFile(archive));
    }
    TempFolder folder_;
};

TEST_F(PlainArchiveTest, compressed_files_split_over_volumes_join_back_whole)
{
    // A missing benchmark archive skips the test instead of failing it.
    if (!fs::exists(bench / "ppmd-lzss.rar"))
        GTEST_SKIP() << "no benchmark archive at " << bench;
    // A file of 241 MB whose compression switches between PPMd and LZ, and the two files of a
    // solid archive, the second of which goes on from the first's state.
    const std::vector<rarwriter::PackedFile> big = packedFiles(bench / "ppmd-lzss.rar");
    const std::vector<rarwriter::PackedFile> solid = packedFiles(corpus / "rar3-solid.rar");
    ASSERT_EQ(big.size(), 1u);
    ASSERT_EQ(solid.size(), 2u);
    // Makes sure the parsed file still carries the mark that it needs the first file's state.
    // Without that, the solid cases would no longer test the carrying over of state.
    ASSERT_TRUE(solid[1].continuesSolid);
    struct Case {
        const char* name;
        rarwriter::PackedArchive archive;
    };
    // The first case leaves out solid[1], which can't be decoded without the state solid[0]
    // leaves. In the second, solid[0] comes after an unrelated file and must still start afresh.
    // The third cuts the same pair every 40 bytes of data, so that cuts fall often within the
    // compressed streams.
    const Case cases[] = {
        {"plain", {.files = {big[0], solid[0]}, .volumeData = 60000}},
        {"solid", {.files = {big[0], solid[0], solid[1]}, .solid = true, .volumeData = 60000}},
        {"solid-small-volumes", {.files = {solid[0], solid[1]}, .solid = true, .volumeData = 40}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::vector<std::string> volumes = rarwriter::buildVolumes(test.archive);
        // Three volumes are the least that give a middle one, where data both comes in from the
        // volume before and runs on into the next.
        ASSERT_GE(volumes.size(), 3u);
        // The case's name goes into the file names, so the volume sets share one folder without
        // overwriting each other.
        const std::vector<TestedFile> tested = testAll(writeVolumes(folder_.path(), test.name, volumes));
        ASSERT_EQ(tested.size(), test.archive.files.size());
        for (size_t i = 0; i < tested.size(); ++i) {
            EXPECT_EQ(tested[i].code, ERAR_SUCCESS) << tested[i].name;
            // The expected CRC is that of the unpacked data, so a byte lost or doubled at a volume
            // border shows here even if the layer reported success.
            EXPECT_EQ(tested[i].handedCrc, test.archive.files[i].crc) << tested[i].name;
        }
    }
}

TEST_F(PlainArchiveTest, a_solid_archive_behind_a_stub_unpacks)
{
    const std::string path = (folder_.path() / "solid.sfx").string();
    // The archive's own first byte lies behind 2 + 5000 bytes of other data, so the reader has to
    // search for the start at offset 5002 and count positions from there.
    rarwriter::writeFile(path, "MZ" + pattern(5000) + readWholeFile(corpus / "rar3-solid.rar"));
    const std::vector<ManifestRow> listed = manifestFilesOf("rar3-solid.rar");
    ASSERT_EQ(listed.size(), 2u);

    ArchiveRun run = processAll(path, RAR_EXTRACT, folder_.path() / "out");
    ASSERT_EQ(run.files.size(), listed.size());
    for (const ManifestRow& file : listed) {
        EXPECT_EQ(codeOf(run, file.name), ERAR_SUCCESS);
        EXPECT_EQ(crcOf(readWholeFile(folder_.path() / "out" / file.name)), file.crc) << file.name;
    }

    // The second file alone: the first, passed over, is decoded all the same for the state it leaves.
    OpenArchive open(path);
    RARHeaderData header{};
    ASSERT_EQ(RARReadHeader(open.handle, &header), ERAR_SUCCESS);
    // The skip must succeed by itself, and it must come between the two header reads, since it is
    // what moves the reader on to the second file.
    ASSERT_EQ(RARProcessFile(open.handle, RAR_SKIP, nullptr, nullptr), ERAR_SUCCESS);
    ASSERT_EQ(RARReadHeader(open.handle, &header), ERAR_SUCCESS);
    // Not const, because the API wants a writable char* for the destination folder.
    std::string out = (folder_.path() / "second").string();
    ASSERT_EQ(RARProcessFile(open.handle, RAR_EXTRACT, out.data(), nullptr), ERAR_SUCCESS);
    // The second header read overwrote the first, so FileName now names the second file. listed[1]
    // matches it only as long as the manifest keeps the archive's order.
    EXPECT_EQ(crcOf(readWholeFile(folder_.path() / "second" / header.FileName)), listed[1].crc);
}

TEST_F(PlainArchiveTest, the_corpus_encrypted_files_unpack_with_the_password)
{
    struct Case {
        const char* archive;
        const char* password;
    };
    for (const Case& test : {Case{"rar3-aes.rar", "12345678"}, Case{"rar202-comment-psw.rar", "password"},
             Case{"rar3-comment-psw.rar", "password"}}) {
        SCOPED_TRACE(test.archive);
        const std::vector<ManifestRow> listed = manifestFilesOf(test.archive);
        // With no rows the loop below would check nothing and the test would pass.
        ASSERT_FALSE(listed.empty());
        const std::string path = (corpus / test.archive).string();
        // Each archive and each password gets its own folder, so a file unpacked with the right
        // password can't be taken for one left by the wrong one.
        const fs::path right = folder_.path() / test.archive / "right";
        const fs::path wrong = folder_.path() / test.archive / "wrong";
        ArchiveRun withRight = processAll(path, RAR_EXTRACT, right, nullptr, nullptr, test.password);
        ArchiveRun withWrong = processAll(path, RAR_EXTRACT, wrong, nullptr, nullptr, "not the password");
        ArchiveRun withNone = processAll(path, RAR_EXTRACT, folder_.path() / test.archive / "none");
        for (const ManifestRow& file : listed) {
            SCOPED_TRACE(file.name);
            EXPECT_EQ(codeOf(withRight, file.name), ERAR_SUCCESS);
            const std::string content = readWholeFile(right / file.name);
            EXPECT_EQ(content.size(), file.size);
            EXPECT_EQ(crcOf(content), file.crc);
            EXPECT_EQ(codeOf(withNone, file.name), ERAR_MISSING_PASSWORD);
            // An empty file has no data that could tell a wrong password.
            if (file.size > 0) {
                // RAR 3.x and older data carries no check value for the password itself. A wrong
                // one yields garbage that fails the CRC, hence bad data and not a password error.
                EXPECT_EQ(codeOf(withWrong, file.name), ERAR_BAD_DATA);
                EXPECT_FALSE(fs::exists(wrong / file.name));
            }
        }
        // The folder may be missing or may have been created and left empty; both pass.
        EXPECT_FALSE(fs::exists(folder_.path() / test.archive / "none")
            && !contentsOf(folder_.path() / test.archive / "none").empty());
    }
}

TEST_F(PlainArchiveTest, stored_files_encrypted_with_aes128_unpack)
{
    // The sizes sit around the 16-byte AES block: 0 needs no block, 1 is padded to 16, 16 fits
    // exactly, 17 grows to 32, and 3145728 + 5 bytes makes a long run with a partly filled last
    // block.
    const std::vector<rarwriter::Entry> entries = {{.name = "empty.txt", .data = "", .password = "pässword"},
        {.name = "one.txt", .data = "x", .password = "pässword"},
        {.name = "block.bin", .data = pattern(16), .password = "pässword"},
        {.name = "odd.bin", .data = pattern(17), .password = "pässword"},
        {.name = "big.bin", .data = pattern((3 << 20) + 5), .password = "pässword"}};
    const std::string path
        = writeArchive(folder_.path(), "aes.rar", {.format = rarwriter::Format::Rar4, .entries = entries});
    fs::create_directories(folder_.path() / "wrong");
    // Its content differs from the entry's 17 bytes, so any write by the failing extraction would
    // be noticed.
    rarwriter::writeFile((folder_.path() / "wrong" / "odd.bin").string(), "kept as it was");

    ArchiveRun right = processAll(path, RAR_EXTRACT, folder_.path() / "right", nullptr, nullptr, "pässword");
    // Both passwords would read "password" if their umlauts were flattened to plain letters. The
    // files would then unpack here, so the test also shows that the non-ASCII letters count.
    ArchiveRun wrong = processAll(path, RAR_EXTRACT, folder_.path() / "wrong", nullptr, nullptr, "passwörd");
    for (const rarwriter::Entry& entry : entries) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(codeOf(right, entry.name), ERAR_SUCCESS);
        // Compared inside EXPECT_TRUE so that a mismatch in the 3 MB file doesn't print both
        // strings.
        EXPECT_TRUE(readWholeFile(folder_.path() / "right" / entry.name) == entry.data);
        if (!entry.data.empty()) {
            EXPECT_EQ(codeOf(wrong, entry.name), ERAR_BAD_DATA);
        }
    }
    // An empty file has no data that could tell a wrong password; the others leave nothing, and
    // the file that stood under one of their names stays as it was.
    EXPECT_EQ(contentsOf(folder_.path() / "wrong"), (std::vector<std::string>{"empty.txt", "odd.bin"}));
    EXPECT_EQ(readWholeFile(folder_.path() / "wrong" / "odd.bin"), "kept as it was");
}

TEST_F(PlainArchiveTest, stored_files_encrypted_with_rar15s_cipher_unpack)
{
    // RAR 1.5's cipher works on bytes: no padding, no salt.
    const std::string plain = pattern(3000);
    // 3000 bytes at 1000 per volume need at least three volumes, so the cipher's state has to
    // carry over from one to the next. Packed and unpacked data are the same bytes, which leaves
    // decryption as the only transformation under test.
    const std::string path = writeVolumes(folder_.path(), "rar15",
        rarwriter::buildVolumes({.files = {{.name = "old.bin",
                                     .packed = plain,
                                     .unpackedSize = plain.size(),
                                     .crc = crcOf(plain),
                                     .unpackVersion = 15,
                                     .method = 0x30,
                                     .password = "secret"}},
            .volumeData = 1000}));
    ArchiveRun right = processAll(path, RAR_EXTRACT, folder_.path() / "right", nullptr, nullptr, "secret");
    // The wrong password differs only in the case of one letter.
    ArchiveRun wrong = processAll(path, RAR_EXTRACT, folder_.path() / "wrong", nullptr, nullptr, "Secret");
    EXPECT_EQ(codeOf(right, "old.bin"), ERAR_SUCCESS);
    EXPECT_TRUE(readWholeFile(folder_.path() / "right" / "old.bin") == plain);
    EXPECT_EQ(codeOf(wrong, "old.bin"), ERAR_BAD_DATA);
    EXPECT_FALSE(fs::exists(folder_.path() / "wrong" / "old.bin"));
}

// Early RAR 2.9 archives stored AES data without a salt: its key comes from the password alone.
TEST_F(PlainArchiveTest, aes_data_without_a_salt_unpacks)
{
    // Not const, and the expected text is built after the stream from whatever count holds by
    // then. Keep that order.
    size_t count = 100;
    const std::string packed = lzStreamEndingInZero(count, true);
    const std::string text(count, 'A');
    const std::string stored = pattern(5000);
    // One stored and one compressed file, so both ways of reading decrypted data are covered. The
    // stored 5000 bytes pad to 5008 and, at 2000 per volume, spread over at least three.
    const std::string path = writeVolumes(folder_.path(), "unsalted",
        rarwriter::buildVolumes({.files = {{.name = "stored.bin",
                                               .packed = stored,
                                               .unpackedSize = stored.size(),
                                               .crc = crcOf(stored),
                                               .method = 0x30,
                                               .password = "secret",
                                               .withoutSalt = true},
                                     {.name = "packed.txt",
                                         .packed = packed,
                                         .unpackedSize = text.size(),
                                         .crc = crcOf(text),
                                         .password = "secret",
                                         .withoutSalt = true}},
            .volumeData = 2000}));
    ArchiveRun right = processAll(path, RAR_EXTRACT, folder_.path() / "right", nullptr, nullptr, "secret");
    ArchiveRun wrong = processAll(path, RAR_EXTRACT, folder_.path() / "wrong", nullptr, nullptr, "Secret");
    EXPECT_EQ(codeOf(right, "stored.bin"), ERAR_SUCCESS);
    EXPECT_EQ(codeOf(right, "packed.txt"), ERAR_SUCCESS);
    EXPECT_TRUE(readWholeFile(folder_.path() / "right" / "stored.bin") == stored);
    EXPECT_EQ(readWholeFile(folder_.path() / "right" / "packed.txt"), text);
    EXPECT_EQ(codeOf(wrong, "stored.bin"), ERAR_BAD_DATA);
    EXPECT_EQ(codeOf(wrong, "packed.txt"), ERAR_BAD_DATA);
}

TEST_F(PlainArchiveTest, encrypted_files_split_over_volumes_are_decrypted_across_them)
{
    // Stored data, and the real compressed data of a solid archive, each encrypted as one stream
    // whose blocks run on from one volume into the next.
    std::vector<rarwriter::PackedFile> files = packedFiles(corpus / "rar3-solid.rar");
    ASSERT_EQ(files.size(), 2u);
    const std::string plain = pattern(5000);
    // Put in front so that the solid pair stays adjacent and in order; a file between the two
    // would come between the first's state and the second that needs it.
    files.insert(files.begin(),
        {.name = "stored.bin", .packed = plain, .unpackedSize = plain.size(), .crc = crcOf(plain), .method = 0x30});
    for (rarwriter::PackedFile& file : files)
        file.password = "secret";
    // 1000 is 62 × 16 + 8, so a cut after 1000 bytes falls in the middle of an AES block, whose
    // halves must be joined before it can be decrypted.
    const std::string path = writeVolumes(
        folder_.path(), "encrypted", rarwriter::buildVolumes({.files = files, .solid = true, .volumeData = 1000}));

    ArchiveRun right = processAll(path, RAR_EXTRACT, folder_.path() / "right", nullptr, nullptr, "secret");
    ArchiveRun wrong = processAll(path, RAR_EXTRACT, folder_.path() / "wrong", nullptr, nullptr, "Secret");
    ASSERT_EQ(right.files.size(), files.size());
    for (const rarwriter::PackedFile& file : files) {
        SCOPED_TRACE(file.name);
        EXPECT_EQ(codeOf(right, file.name), ERAR_SUCCESS);
        EXPECT_EQ(crcOf(readWholeFile(folder_.path() / "right" / file.name)), file.crc);
        EXPECT_EQ(codeOf(wrong, file.name), ERAR_BAD_DATA);
    }
    EXPECT_TRUE(!fs::exists(folder_.path() / "wrong") || contentsOf(folder_.path() / "wrong").empty());
}

TEST_F(PlainArchiveTest, a_solid_file_whose_own_data_ends_with_zeros_keeps_them)
{
    // The padding of encrypted data is no part of the next file's data; a file whose own
    // compressed data ends with a zero byte keeps it.
    size_t firstCount = 100;
    size_t secondCount = 50;
    // The stream made with true serves the file that starts afresh, the one made with false the
    // file marked as going on from it.
    const std::string first = lzStreamEndingInZero(firstCount, true);
    const std::string second = lzStreamEndingInZero(secondCount, false);
    // The whole test rests on these zero bytes: a reader that stripped trailing zeros as padding
    // would lose real data only if they are there.
    ASSERT_EQ(first.back(), '\0');
    ASSERT_EQ(second.back(), '\0');
    const std::string firstText(firstCount, 'A');
    const std::string secondText(secondCount, 'A');
    // An empty password leaves the files unencrypted. That run is the control: if only the
    // encrypted one fails, the streams are good and the padding was handled wrongly.
    for (const char* password : {"", "secret"}) {
        SCOPED_TRACE(*password != '\0' ? "encrypted" : "plain");
        const std::vector<rarwriter::PackedFile> files = {{.name = "first.txt",
                                                              .packed = first,
                                                              .unpackedSize = firstText.size(),
                                                              .crc = crcOf(firstText),
                                                              .password = password},
            {.name = "second.txt",
                .packed = second,
                .unpackedSize = secondText.size(),
                .crc = crcOf(secondText),
                .continuesSolid = true,
                .password = password}};
        const fs::path out = folder_.path() / (*password != '\0' ? "encrypted" : "plain");
        const std::string path = (folder_.path() / (out.filename().string() + ".rar")).string();
        // No volume size is given, so the archive is expected in one piece and only the first
        // element is written.
        rarwriter::writeFile(path, rarwriter::buildVolumes({.files = files, .solid = true}).front());
        ArchiveRun run = processAll(path, RAR_EXTRACT, out, nullptr, nullptr, password);
        EXPECT_EQ(codeOf(run, "first.txt"), ERAR_SUCCESS);
        EXPECT_EQ(codeOf(run, "second.txt"), ERAR_SUCCESS);
        EXPECT_EQ(readWholeFile(out / "first.txt"), firstText);
        EXPECT_EQ(readWholeFile(out / "second.txt"), secondText);
    }
}

TEST_F(PlainArchiveTest, damaged_compressed_data_fails_and_leaves_nothing)
{
    std::vector<rarwriter::PackedFile> files = packedFiles(corpus / "rar3-solid.rar");
    ASSERT_EQ(files.size(), 2u);
    // XOR with a value other than zero changes the byte whatever it was. The recorded CRC stays
    // that of the intact content, so the damage shows even if the decoder gets through the data
    // without an error.
    files[0].packed[files[0].packed.size() / 2] ^= 0x55;
    const std::string path = writeVolumes(
        folder_.path(), "damaged", rarwriter::buildVolumes({.files = files, .solid = true, .volumeData = 30}));
    ArchiveRun run = processAll(path, RAR_EXTRACT, folder_.path() / "out");
    // The first failure must not end the run: both files have to be reported before their codes
    // are read by index.
    ASSERT_EQ(run.files.size(), 2u);
    // The damage carries over into the second file, which goes on from the first's state.
    EXPECT_EQ(run.files[0].code, ERAR_BAD_DATA);
    EXPECT_EQ(run.files[1].code, ERAR_BAD_DATA);
    EXPECT_TRUE(!fs::exists(folder_.path() / "out") || contentsOf(folder_.path() / "out").empty());
}

} // namespace
