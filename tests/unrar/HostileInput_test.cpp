// Archives made to mislead, with every header CRC right: NUL bytes inside names and link
// targets, sizes that wrap the walk's position, FIFOs planted where the layer reads, a set opened
// at a middle volume, and a destination swapped while the unpack runs.
#include "tests/support/Corpus.h"
#include "tests/support/EncryptedRarBlocks.h"
#include "tests/support/FifoGuard.h"
#include "tests/support/RawRarBlocks.h"
#include "tests/unrar/UnrarTesting.h"

#include <fstream>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

using namespace unrartest;
using namespace std::string_literals;
using rarwriter::EntryKind;
using rarwriter::Format;

// The destination lies two folders down, beside files an escape would reach.
class HostileTest : public testing::TestWithParam<Format> {
protected:
    void SetUp() override
    {
        fs::create_directories(out());
        plant("escaped.txt", "original");
        plant("secret.txt", "secret");
    }
    fs::path out() const { return folder_.path() / "a" / "out"; }
    void plant(const std::string& name, const std::string& content)
    {
        rarwriter::writeFile((folder_.path() / "a" / name).string(), content);
        fs::permissions(folder_.path() / "a" / name, fs::perms::owner_read | fs::perms::owner_write);
        // 0600 here; on Windows, where only the read-only attribute is kept, readable and writable.
        plantedPermissions_ = fs::status(folder_.path() / "a" / name).permissions();
    }
    void expectPlantedUntouched()
    {
        for (const auto& [name, content] : {std::pair{"escaped.txt", "original"}, std::pair{"secret.txt", "secret"}}) {
            EXPECT_EQ(readWholeFile(folder_.path() / "a" / name), content) << name;
            EXPECT_EQ(fs::status(folder_.path() / "a" / name).permissions(), plantedPermissions_) << name;
        }
        std::vector<std::string> beside;
        for (const auto& item : fs::directory_iterator(folder_.path() / "a"))
            beside.push_back(item.path().filename().string());
        std::sort(beside.begin(), beside.end());
        EXPECT_EQ(beside, (std::vector<std::string>{"archive.rar", "escaped.txt", "out", "secret.txt"}));
    }

    TempFolder folder_;
    fs::perms plantedPermissions_ = fs::perms::unknown;
};

TEST_P(HostileTest, a_name_holding_a_nul_is_refused_with_16_and_nothing_is_written)
{
    const std::vector<std::string> hostile
        = {"..\0/escaped.txt"s, "..\0x/escaped.txt"s, "..\0x\\escaped.txt"s, "fine\0.txt"s};
    rarwriter::Archive archive{.format = GetParam()};
    for (const std::string& name : hostile)
        archive.entries.push_back({.name = name, .data = "evil", .unixMode = 0666});
    archive.entries.push_back({.name = "fine.txt", .data = "fine"});
    const std::string path = writeArchive(folder_.path() / "a", "archive.rar", archive);

    ArchiveRun run = processAll(path, RAR_EXTRACT, out());
    ASSERT_EQ(run.files.size(), hostile.size() + 1);
    for (size_t i = 0; i < hostile.size(); ++i)
        EXPECT_EQ(run.files[i].code, ERAR_ECREATE) << "entry " << i;
    EXPECT_EQ(run.files.back().code, ERAR_SUCCESS);
    EXPECT_EQ(contentsOf(out()), std::vector<std::string>{"fine.txt"});
    expectPlantedUntouched();
}

TEST_P(HostileTest, a_link_target_holding_a_nul_is_refused_with_16)
{
    rarwriter::Archive archive{.format = GetParam(),
        .entries = {{.name = "up", .kind = EntryKind::Symlink, .linkTarget = "..\0/..\0/.."s},
            {.name = "side", .kind = EntryKind::Symlink, .linkTarget = "..\0/secret.txt"s}}};
    if (GetParam() == Format::Rar5) {
        archive.entries.push_back({.name = "hard.txt", .kind = EntryKind::HardLink, .linkTarget = "..\0/secret.txt"s});
        archive.entries.push_back({.name = "copy.txt", .kind = EntryKind::FileCopy, .linkTarget = "..\0/secret.txt"s});
    }
    const std::string path = writeArchive(folder_.path() / "a", "archive.rar", archive);

    ArchiveRun run = processAll(path, RAR_EXTRACT, out());
    ASSERT_EQ(run.files.size(), archive.entries.size());
    for (const ProcessedFile& file : run.files)
        EXPECT_EQ(file.code, ERAR_ECREATE) << file.name;
    EXPECT_TRUE(contentsOf(out()).empty());
    expectPlantedUntouched();
}

INSTANTIATE_TEST_SUITE_P(Formats, HostileTest, testing::Values(Format::Rar4, Format::Rar5), formatName);

// A data size chosen so that the next block's position wraps round to the block itself.
struct WrappingCase {
    std::string label;
    Format format;
    bool directory;
};

std::string wrappingArchive(const WrappingCase& c)
{
    const std::string name = c.directory ? "folder" : "file.bin";
    if (c.format == Format::Rar5) {
        const std::string body = rawrar::rar5FileBody(name, 4, 0, c.directory);
        size_t blockSize = rawrar::rar5Block(2, rawrar::HasData, body, UINT64_MAX).size();
        return std::string(rawrar::rar5Signature, 8) + rawrar::rar5Main(false)
            + rawrar::rar5Block(2, rawrar::HasData, body, 0 - static_cast<uint64_t>(blockSize))
            + rawrar::rar5End(false);
    }
    size_t headerSize = rawrar::rar4LargeFileHeader(name, 0, c.directory).size();
    return std::string(rawrar::rar4Signature, 7) + rawrar::rar4Main()
        + rawrar::rar4LargeFileHeader(name, 0 - static_cast<uint64_t>(headerSize), c.directory) + rawrar::rar4End();
}

class WrappingSizeTest : public testing::TestWithParam<WrappingCase> { };

TEST_P(WrappingSizeTest, the_walk_ends_with_a_broken_header)
{
    TempFolder folder;
    const std::string path = (folder.path() / "wrap.rar").string();
    rarwriter::writeFile(path, wrappingArchive(GetParam()));
    OpenArchive open(path);
    ASSERT_NE(open.handle, nullptr);
    // Bounded, so that a walk that comes back to the same block fails here instead of hanging.
    int code = ERAR_SUCCESS;
    int entries = 0;
    std::string destination = (folder.path() / "out").string();
    for (int reads = 0; reads < 8 && code == ERAR_SUCCESS; ++reads) {
        RARHeaderData header{};
        code = RARReadHeader(open.handle, &header);
        if (code != ERAR_SUCCESS)
            break;
        ++entries;
        RARProcessFile(open.handle, RAR_EXTRACT, destination.data(), nullptr);
    }
    EXPECT_EQ(code, ERAR_BAD_DATA);
    EXPECT_LE(entries, 1);
}

INSTANTIATE_TEST_SUITE_P(Blocks, WrappingSizeTest,
    testing::Values(WrappingCase{"Rar5File", Format::Rar5, false}, WrappingCase{"Rar5Folder", Format::Rar5, true},
        WrappingCase{"Rar4File", Format::Rar4, false}, WrappingCase{"Rar4Folder", Format::Rar4, true}),
    [](const auto& info) { return info.param.label; });

// A compressed RAR 4 file whose header claims nearly 4 GiB of packed data, followed by a hundred
// bytes: damaged data (12), found before anything is sized by the claim or decoded. Sized by it,
// an unpack would reserve 4 GiB for a hundred bytes, and fail with 11, "not enough memory", where
// memory is committed when reserved (Windows) or, as here, the address space is limited.
TEST(ClaimedSizeTest, a_compressed_file_claiming_more_than_its_volume_fails_as_damaged_data)
{
#ifndef __linux__
    GTEST_SKIP() << "the address space is limited through Linux's /proc here";
#else
    TempFolder folder;
    const std::string path = (folder.path() / "claims.rar").string();
    const uint8_t rar29 = 29, normalCompression = 0x33;
    rarwriter::writeFile(path,
        std::string(rawrar::rar4Signature, 7) + rawrar::rar4Main()
            + rawrar::rar4LargeFileHeader("claims.txt", 0xFFFFFFF0, false, rar29, normalCompression)
            + std::string(100, 'x'));
    const std::string destination = (folder.path() / "out").string();
    EXPECT_EXIT(
        {
            // What the process has mapped now, and a GiB more.
            std::ifstream statm("/proc/self/statm");
            uint64_t pages = 0;
            statm >> pages;
            rlimit limit{};
            ::getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) + (uint64_t{1} << 30);
            ::setrlimit(RLIMIT_AS, &limit);
            OpenArchive open(path);
            RARHeaderData header{};
            if (open.handle == nullptr || RARReadHeader(open.handle, &header) != ERAR_SUCCESS)
                std::_Exit(100);
            std::string out = destination;
            std::_Exit(RARProcessFile(open.handle, RAR_EXTRACT, out.data(), nullptr));
        },
        testing::ExitedWithCode(ERAR_BAD_DATA), "");
    EXPECT_FALSE(fs::exists(folder.path() / "out" / "claims.txt"));
#endif
}

TEST(FifoTest, an_archive_that_is_a_fifo_is_refused_with_15_without_blocking)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no FIFOs in the file system";
#else
    TempFolder folder;
    const std::string path = (folder.path() / "pipe.rar").string();
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    FifoGuard guard(path);
    OpenArchive open(path);
    EXPECT_EQ(open.handle, nullptr);
    EXPECT_EQ(open.data.OpenResult, static_cast<unsigned>(ERAR_EOPEN));
    EXPECT_FALSE(guard.hadToRelease()) << "the open blocked on the FIFO";
#endif
}

TEST(FifoTest, a_hard_link_to_a_planted_fifo_fails_without_blocking)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no FIFOs in the file system";
#else
    TempFolder folder;
    const fs::path out = folder.path() / "out";
    fs::create_directories(out);
    const std::string fifo = (out / "planted").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    const std::string path = writeArchive(folder.path(), "archive.rar",
        {.format = Format::Rar5,
            .entries = {{.name = "link.txt", .kind = EntryKind::HardLink, .linkTarget = "planted"},
                {.name = "after.txt", .data = "after"}}});
    FifoGuard guard(fifo);
    ArchiveRun run = processAll(path, RAR_EXTRACT, out);
    EXPECT_FALSE(guard.hadToRelease()) << "the link's source was opened blocking";
    EXPECT_EQ(codeOf(run, "link.txt"), ERAR_EREFERENCE);
    EXPECT_EQ(codeOf(run, "after.txt"), ERAR_SUCCESS);
    EXPECT_FALSE(fs::exists(out / "link.txt"));
#endif
}

// A later volume of a set opened on its own: the file continued from the volume before is listed
// and fails, the whole files behind it unpack.
TEST(MiddleVolumeTest, the_file_continued_from_an_earlier_volume_is_reported_not_skipped)
{
    TempFolder folder;
    const std::string path = (folder.path() / "set.part2.rar").string();
    rarwriter::writeFile(path,
        std::string(rawrar::rar5Signature, 8) + rawrar::rar5Main(true, 1)
            + rawrar::rar5File("continued.bin", "the tail", rawrar::SplitBefore)
            + rawrar::rar5File("whole.txt", "whole") + rawrar::rar5End(false));

    ArchiveRun run = processAll(path, RAR_EXTRACT, folder.path() / "out");
    ASSERT_EQ(run.files.size(), 2u);
    EXPECT_EQ(run.files[0].name, "continued.bin");
    EXPECT_NE(run.files[0].header.Flags & RHDF_SPLITBEFORE, 0u);
    EXPECT_EQ(run.files[0].code, ERAR_BAD_DATA);
    EXPECT_EQ(run.files[1].code, ERAR_SUCCESS);
    EXPECT_EQ(run.endCode, ERAR_END_ARCHIVE);
    EXPECT_EQ(contentsOf(folder.path() / "out"), std::vector<std::string>{"whole.txt"});
}

TEST(MiddleVolumeTest, a_corpus_set_opened_at_its_second_volume_reports_the_continued_file)
{
    SKIP_WITHOUT_CORPUS();
    const fs::path corpus = corpusFolder();
    for (const char* second : {"rar5-vols.part2.rar", "rar3-vols.part2.rar"}) {
        SCOPED_TRACE(second);
        TempFolder folder;
        ArchiveRun run = processAll((corpus / second).string(), RAR_TEST, {});
        ASSERT_FALSE(run.files.empty());
        EXPECT_NE(run.files[0].header.Flags & RHDF_SPLITBEFORE, 0u);
        EXPECT_EQ(run.files[0].code, ERAR_BAD_DATA);
    }
}

// The data callback has no user data: the swap it makes is described here.
fs::path swapFolder;
#ifdef _WIN32
// Windows: the layer holds the destination folder without sharing its deletion, so the folder
// cannot be moved away while the unpack runs; the swap is tried once and its refusal kept.
bool swapTried = false;
std::error_code swapRefusal;
int swapDestinationOnce(unsigned char*, int)
{
    if (!swapTried) {
        swapTried = true;
        fs::rename(swapFolder / "out", swapFolder / "out.moved", swapRefusal);
    }
    return 1;
}
#else
int swapDestinationOnce(unsigned char*, int)
{
    if (!fs::exists(swapFolder / "out.moved")) {
        fs::rename(swapFolder / "out", swapFolder / "out.moved");
        fs::create_symlink(swapFolder / "elsewhere", swapFolder / "out");
    }
    return 1;
}
#endif

TEST(DestinationTest, swapping_the_destination_for_a_link_midway_redirects_nothing)
{
    TempFolder folder;
    swapFolder = folder.path();
    fs::create_directories(folder.path() / "elsewhere");
    const std::string path = writeArchive(folder.path(), "archive.rar",
        {.format = Format::Rar5, .entries = {{.name = "first.txt", .data = "1"}, {.name = "second.txt", .data = "2"}}});
    ArchiveRun run = processAll(path, RAR_EXTRACT, folder.path() / "out", swapDestinationOnce);
    EXPECT_EQ(codeOf(run, "second.txt"), ERAR_SUCCESS);
    EXPECT_TRUE(contentsOf(folder.path() / "elsewhere").empty());
#ifdef _WIN32
    EXPECT_TRUE(swapTried);
    EXPECT_TRUE(swapRefusal) << "the destination was moved away while the unpack ran";
    EXPECT_EQ(codeOf(run, "first.txt"), ERAR_SUCCESS);
    EXPECT_EQ(contentsOf(folder.path() / "out"), (std::vector<std::string>{"first.txt", "second.txt"}));
#else
    EXPECT_EQ(contentsOf(folder.path() / "out.moved"), (std::vector<std::string>{"first.txt", "second.txt"}));
#endif
}

#ifdef _WIN32
// Windows takes "nul.rar" or "COM1" for a device wherever it stands: such an archive is refused
// before the device is opened, as the system would not read a file there.
TEST(DeviceNameTest, an_archive_named_after_a_windows_device_is_refused_with_15)
{
    TempFolder folder;
    for (const char* name : {"nul.rar", "CON", "aux.part1.rar", "com1.rar", "Lpt2 .rar"}) {
        SCOPED_TRACE(name);
        OpenArchive open((folder.path() / name).string());
        EXPECT_EQ(open.handle, nullptr);
        EXPECT_EQ(open.data.OpenResult, static_cast<unsigned>(ERAR_EOPEN));
    }
    const std::string fine = writeArchive(
        folder.path(), "nullable.rar", {.format = Format::Rar5, .entries = {{.name = "a.txt", .data = "a"}}});
    OpenArchive open(fine);
    EXPECT_NE(open.handle, nullptr);
    EXPECT_EQ(open.data.OpenResult, static_cast<unsigned>(ERAR_SUCCESS));
}
#endif

TEST(PermissionTest, modes_from_the_archive_lose_the_process_umask)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no umask and no group or other permission bits";
#else
    TempFolder folder;
    const std::string path = writeArchive(folder.path(), "archive.rar",
        {.format = Format::Rar5,
            .entries = {{.name = "open", .kind = EntryKind::Directory, .unixMode = 0777},
                {.name = "open/all.sh", .data = "#!/bin/sh\n", .unixMode = 0777}}});
    mode_t previous = ::umask(027);
    ArchiveRun run = processAll(path, RAR_EXTRACT, folder.path() / "out");
    ::umask(previous);
    EXPECT_EQ(codeOf(run, "open/all.sh"), ERAR_SUCCESS);
    struct stat status { };
    ASSERT_EQ(::stat((folder.path() / "out" / "open" / "all.sh").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0750u);
    ASSERT_EQ(::stat((folder.path() / "out" / "open").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0750u);
#endif
}

// A link or copy in the archive may reach only what the unpack itself wrote: a private file that
// was in the destination before is neither given a second name nor copied out readable.
TEST(LinkReachTest, a_link_or_copy_of_a_file_the_unpack_did_not_write_fails_with_23)
{
    TempFolder folder;
    const fs::path out = folder.path() / "out";
    fs::create_directories(out);
    rarwriter::writeFile((out / "secret.txt").string(), "secret");
    fs::permissions(out / "secret.txt", fs::perms::owner_read | fs::perms::owner_write);
    const std::string path = writeArchive(folder.path(), "archive.rar",
        {.format = Format::Rar5,
            .entries = {{.name = "pub/hardlinked.txt", .kind = EntryKind::HardLink, .linkTarget = "secret.txt"},
                {.name = "pub/copied.txt", .kind = EntryKind::FileCopy, .linkTarget = "secret.txt"},
                {.name = "own.txt", .data = "own"},
                {.name = "pub/own-link.txt", .kind = EntryKind::HardLink, .linkTarget = "own.txt"},
                {.name = "pub/own-copy.txt", .kind = EntryKind::FileCopy, .linkTarget = "pub/own-link.txt"}}});

    ArchiveRun run = processAll(path, RAR_EXTRACT, out);
    EXPECT_EQ(codeOf(run, "pub/hardlinked.txt"), ERAR_EREFERENCE);
    EXPECT_EQ(codeOf(run, "pub/copied.txt"), ERAR_EREFERENCE);
    EXPECT_EQ(codeOf(run, "pub/own-link.txt"), ERAR_SUCCESS);
    EXPECT_EQ(codeOf(run, "pub/own-copy.txt"), ERAR_SUCCESS);
    EXPECT_EQ(readWholeFile(out / "pub" / "own-copy.txt"), "own");
    EXPECT_EQ(fs::hard_link_count(out / "secret.txt"), 1u);
    EXPECT_EQ(contentsOf(out),
        (std::vector<std::string>{"own.txt", "pub", "pub/own-copy.txt", "pub/own-link.txt", "secret.txt"}));
}

// A RAR 5 file whose encryption record keeps no check value and whose header keeps no checksum of
// the data: nothing tells a wrong password, so it is refused whatever the password, unless the
// header's CRC-32 can tell.
TEST(UnverifiablePasswordTest, a_file_with_neither_check_value_nor_checksum_is_refused_with_12)
{
    struct Case {
        bool withCrc;
        const char* password;
        int code;
    };
    const std::string plain = "150 bytes that a wrong password would turn into garbage"s + std::string(95, '.');
    for (const Case& c : {Case{false, "right", ERAR_BAD_DATA}, Case{false, "wrong", ERAR_BAD_DATA},
             Case{true, "right", ERAR_SUCCESS}, Case{true, "wrong", ERAR_BAD_DATA}}) {
        SCOPED_TRACE(std::string(c.withCrc ? "with" : "without") + " a CRC, the " + c.password + " password");
        TempFolder folder;
        const encrar::Rar5Encryption encryption("right", 4);
        const encrar::Iv iv = encrar::filled<16>(0x41);
        const std::string record = rawrar::vint(0) + rawrar::vint(0) + std::string(1, '\x04')
            + encrar::text(encrar::filled<16>(0x30)) + encrar::text(iv);
        const std::string extra = rawrar::vint(record.size() + 1) + rawrar::vint(1) + record;
        const std::string body = rawrar::vint(c.withCrc ? 0x04 : 0) + rawrar::vint(plain.size()) + rawrar::vint(0100644)
            + (c.withCrc ? rawrar::littleEndian(rarwriter::crc32(0, plain.data(), plain.size()), 4) : "")
            + rawrar::vint(0) + rawrar::vint(1) + rawrar::vint(8) + "file.txt";
        const std::string cipher = encrar::aes256Cbc(encryption.keys().aesKey, iv, plain);
        const std::string archive = std::string(rawrar::rar5Signature, 8) + rawrar::rar5Main(false)
            + rawrar::rar5Block(2, rawrar::HasData, body, cipher.size(), extra) + cipher + rawrar::rar5End(false);
        const std::string path = (folder.path() / "archive.rar").string();
        rarwriter::writeFile(path, archive);

        OpenArchive open(path);
        ASSERT_NE(open.handle, nullptr);
        RARSetPassword(open.handle, const_cast<char*>(c.password));
        RARHeaderData header{};
        ASSERT_EQ(RARReadHeader(open.handle, &header), ERAR_SUCCESS);
        std::string destination = (folder.path() / "out").string();
        EXPECT_EQ(RARProcessFile(open.handle, RAR_EXTRACT, destination.data(), nullptr), c.code);
        EXPECT_EQ(RARGetFailureCause(open.handle), c.withCrc ? RAR_CAUSE_NONE : RAR_CAUSE_UNVERIFIABLE_PASSWORD);
        if (c.code == ERAR_SUCCESS)
            EXPECT_EQ(readWholeFile(folder.path() / "out" / "file.txt"), plain);
        else
            EXPECT_FALSE(fs::exists(folder.path() / "out" / "file.txt"));
    }
}

// The compressed and encrypted RAR 4 links are checked by their decoders; a stored one's target is
// checked against the header's CRC before the link is made.
TEST(StoredLinkTest, a_stored_rar4_link_with_a_wrong_crc_fails_with_12_and_makes_nothing)
{
    TempFolder folder;
    const std::string path = writeArchive(folder.path(), "archive.rar",
        {.format = Format::Rar4,
            .entries = {{.name = "link", .kind = EntryKind::Symlink, .linkTarget = "target.txt", .badDataCrc = true},
                {.name = "after.txt", .data = "after"}}});
    ArchiveRun run = processAll(path, RAR_EXTRACT, folder.path() / "out");
    EXPECT_EQ(codeOf(run, "link"), ERAR_BAD_DATA);
    EXPECT_EQ(codeOf(run, "after.txt"), ERAR_SUCCESS);
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder.path() / "out" / "link")));
}

// The destination, and the folders above it that are missing, are made only once something is
// written; a folder that an unpack made and left empty is taken away again.
TEST(DestinationTest, an_unpack_that_writes_nothing_leaves_no_destination_behind)
{
    struct Case {
        const char* what;
        rarwriter::Archive archive;
        std::string password;
        bool made;
    };
    const Case cases[] = {
        {"no password given",
            {.format = Format::Rar4, .entries = {{.name = "locked.txt", .data = "x", .password = "pw"}}}, "", false},
        {"a wrong password spoils the data",
            {.format = Format::Rar4, .entries = {{.name = "locked.txt", .data = "x", .password = "pw"}}}, "wrong",
            false},
        {"every name refused", {.format = Format::Rar5, .entries = {{.name = "../up.txt", .data = "x"}}}, "", false},
        {"a link to nothing unpacked",
            {.format = Format::Rar5,
                .entries = {{.name = "copy.txt", .kind = EntryKind::FileCopy, .linkTarget = "none.txt"}}},
            "", false},
        {"only a folder",
            {.format = Format::Rar5, .entries = {{.name = "empty", .kind = EntryKind::Directory, .unixMode = 0755}}},
            "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::string path = writeArchive(folder.path(), "archive.rar", c.archive);
        processAll(path, RAR_EXTRACT, folder.path() / "above" / "out", nullptr, nullptr, c.password);
        EXPECT_EQ(fs::exists(folder.path() / "above"), c.made);
        EXPECT_EQ(fs::exists(folder.path() / "above" / "out"), c.made);
    }
}

// Where the system says why, the layer says it too; a destination that is a file fails every file
// for a reason of the destination's own.
TEST(FailureCauseTest, a_destination_that_is_a_file_is_named_as_the_cause)
{
    TempFolder folder;
    rarwriter::writeFile((folder.path() / "out").string(), "a file, not a folder");
    const std::string path = writeArchive(folder.path(), "archive.rar",
        {.format = Format::Rar5, .entries = {{.name = "a.txt", .data = "a"}, {.name = "b.txt", .data = "b"}}});
    OpenArchive open(path);
    ASSERT_NE(open.handle, nullptr);
    std::string destination = (folder.path() / "out").string();
    RARHeaderData header{};
    for (int file = 0; file < 2; ++file) {
        ASSERT_EQ(RARReadHeader(open.handle, &header), ERAR_SUCCESS);
        EXPECT_EQ(RARGetFailureCause(open.handle), RAR_CAUSE_NONE);
        EXPECT_EQ(RARProcessFile(open.handle, RAR_EXTRACT, destination.data(), nullptr), ERAR_ECREATE);
        EXPECT_EQ(RARGetFailureCause(open.handle), RAR_CAUSE_NOT_A_FOLDER | RAR_CAUSE_DESTINATION);
    }
    EXPECT_EQ(readWholeFile(folder.path() / "out"), "a file, not a folder");
}

} // namespace
