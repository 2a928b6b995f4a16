// What RARReadHeader reports, and how the walk over the headers ends: normally, at a broken or
// cut header, or at something that is not an archive.
#include "tests/unrar/UnrarTesting.h"

#include <algorithm>
#include <ctime>
#include <set>

namespace {

using namespace unrartest;
using rarwriter::EntryKind;
using rarwriter::Format;

// Builds archives, damages or cuts some of them, and checks the reported header fields and the
// code that ends the walk. The field test calls RARReadHeader and RARProcessFile itself, as it
// needs control over which headers are processed; most others let processAll walk the archive and
// inspect the run it returns. Two helpers work out expected values apart from the reader:
// localDosTime packs a timestamp, and blockEnds parses the raw bytes to find the cuts that may go
// unnoticed.
uint32_t localDosTime(int64_t seconds)
{
    std::time_t value = static_cast<std::time_t>(seconds);
    // The result is copied at once because localtime returns a pointer to storage that later calls
    // reuse. It follows the machine's time zone, so the expected value is computed and not a
    // constant.
    std::tm local = *std::localtime(&value);
    // Years count from 1980, months from 1, and seconds are halved. In UTC, 1600000000 has tm_year
    // 120, tm_mon 8, day 13 and time 12:26:40, packed as 40, 9, 13, 12, 26 and 20, which makes
    // 0x512D6354. The seven bits for the year hold 1980 to 2107.
    return (static_cast<uint32_t>(local.tm_year - 80) << 25) | (static_cast<uint32_t>(local.tm_mon + 1) << 21)
        | (static_cast<uint32_t>(local.tm_mday) << 16) | (static_cast<uint32_t>(local.tm_hour) << 11)
        | (static_cast<uint32_t>(local.tm_min) << 5) | static_cast<uint32_t>(local.tm_sec / 2);
}

class HeaderTest : public testing::TestWithParam<Format> {
protected:
    TempFolder folder_;
};

TEST_P(HeaderTest, reports_the_stored_fields_of_each_entry)
{
    const int64_t mtime = 1600000000;
    std::string path = writeArchive(folder_.path(), "a.rar",
        {.format = GetParam(),
            .entries = {{.name = "docs", .kind = EntryKind::Directory, .unixMode = 0755, .mtime = mtime},
                {.name = "docs/read me.txt", .data = "hello, world", .unixMode = 0640, .mtime = mtime},
                {.name = "secret.txt", .data = "xx", .encrypted = true}}});
    OpenArchive open(path);
    // The calls below need an open handle, so a failed open has to stop the test here.
    ASSERT_EQ(open.data.OpenResult, 0u);

    RARHeaderData header{};
    ASSERT_EQ(RARReadHeader(open.handle, &header), ERAR_SUCCESS);
    EXPECT_STREQ(header.FileName, "docs");
    // Compared with the whole mask and not just with zero, so every bit of the flag has to be set.
    EXPECT_EQ(header.Flags & RHDF_DIRECTORY, unsigned(RHDF_DIRECTORY));
    EXPECT_EQ(RARProcessFile(open.handle, RAR_SKIP, nullptr, nullptr), ERAR_SUCCESS);

    ASSERT_EQ(RARReadHeader(open.handle, &header), ERAR_SUCCESS);
    EXPECT_STREQ(header.FileName, "docs/read me.txt");
    // The struct still held the directory flag from the read before, so zero also shows that old
    // flags are cleared.
    EXPECT_EQ(header.Flags, 0u);
    EXPECT_EQ(header.UnpSize, 12u);
    // The writer stores data as it is, so the packed size equals the 12 bytes of text.
    EXPECT_EQ(header.PackSize, 12u);
    EXPECT_EQ(header.HostOS, 3u);
    EXPECT_EQ(header.FileCRC, rarwriter::crc32(0, "hello, world", 12));
    EXPECT_EQ(header.FileTime, localDosTime(mtime));
    EXPECT_EQ(header.Method, 0x30u);
    EXPECT_EQ(header.UnpVer, GetParam() == Format::Rar5 ? 50u : 29u);
    EXPECT_EQ(header.FileAttr & 07777, 0640u);
    EXPECT_STREQ(header.ArcName, path.c_str());

    // A header that is not processed is passed over by the next read.
    ASSERT_EQ(RARReadHeader(open.handle, &header), ERAR_SUCCESS);
    // No password was set: encrypting a file's data leaves its header readable.
    EXPECT_STREQ(header.FileName, "secret.txt");
    EXPECT_EQ(header.Flags & RHDF_ENCRYPTED, unsigned(RHDF_ENCRYPTED));
    EXPECT_EQ(RARReadHeader(open.handle, &header), ERAR_END_ARCHIVE);
    // Reading on after the end gives the same code again, so a caller that asks once too often
    // gets no error and no stale entry.
    EXPECT_EQ(RARReadHeader(open.handle, &header), ERAR_END_ARCHIVE);
}

TEST_P(HeaderTest, files_after_the_first_of_a_solid_archive_carry_the_solid_flag)
{
    if (GetParam() == Format::Rar5)
        GTEST_SKIP() << "the writer marks solid files in RAR 4 only";
    std::string path = writeArchive(folder_.path(), "solid.rar",
        {.format = GetParam(), .entries = {{.name = "one", .data = "1"}, {.name = "two", .data = "2"}}, .solid = true});
    ArchiveRun run = processAll(path, RAR_TEST, {});
    ASSERT_EQ(run.files.size(), 2u);
    // The first file has nothing before it to build on, so it lacks the flag even in a solid
    // archive.
    EXPECT_EQ(run.files[0].header.Flags & RHDF_SOLID, 0u);
    EXPECT_EQ(run.files[1].header.Flags & RHDF_SOLID, unsigned(RHDF_SOLID));
    EXPECT_EQ(run.files[1].code, ERAR_SUCCESS);
}

TEST_P(HeaderTest, a_broken_header_crc_ends_the_walk_with_12)
{
    std::string path = writeArchive(folder_.path(), "broken.rar",
        {.format = GetParam(),
            .entries = {{.name = "good.txt", .data = "fine"}, {.name = "bad.txt", .data = "data", .badHeaderCrc = true},
                {.name = "after.txt", .data = "never seen"}}});
    ArchiveRun run = processAll(path, RAR_EXTRACT, folder_.path() / "out");
    // Neither bad.txt nor after.txt is listed: the walk needs a header's sizes to find the next
    // block, and a header that fails its CRC cannot supply them.
    ASSERT_EQ(run.files.size(), 1u);
    EXPECT_EQ(run.files[0].code, ERAR_SUCCESS);
    EXPECT_EQ(run.endCode, ERAR_BAD_DATA);
    EXPECT_EQ(contentsOf(folder_.path() / "out"), std::vector<std::string>{"good.txt"});
}

TEST_P(HeaderTest, a_truncated_archive_fails_where_it_is_cut)
{
    rarwriter::Archive archive{.format = GetParam(),
        .entries
        = {{.name = "first.txt", .data = "first file"}, {.name = "second.txt", .data = std::string(5000, 's')}}};
    std::string bytes = rarwriter::build(archive);
    // The data is stored unpacked, so the first run of 100 such letters marks where the second
    // file's 5000 bytes begin, right behind its header.
    size_t secondData = bytes.find(std::string(100, 's'));
    ASSERT_NE(secondData, std::string::npos);

    // Cut inside the second file's data: its header reads, its data does not.
    rarwriter::writeFile((folder_.path() / "data-cut.rar").string(), bytes.substr(0, secondData + 1000));
    // The cut file keeps 1000 of the 5000 bytes.
    ArchiveRun cutInData = processAll((folder_.path() / "data-cut.rar").string(), RAR_EXTRACT, folder_.path() / "data");
    ASSERT_EQ(cutInData.files.size(), 2u);
    EXPECT_EQ(cutInData.files[0].code, ERAR_SUCCESS);
    EXPECT_EQ(cutInData.files[1].code, ERAR_BAD_DATA);
    // Reading on after the failed file must not report a normal end, or the cut would look like a
    // complete archive.
    EXPECT_EQ(cutInData.endCode, ERAR_BAD_DATA);
    EXPECT_EQ(contentsOf(folder_.path() / "data"), std::vector<std::string>{"first.txt"});

    // Cut inside the second file's header.
    rarwriter::writeFile((folder_.path() / "header-cut.rar").string(), bytes.substr(0, secondData - 8));
    ArchiveRun cutInHeader = processAll((folder_.path() / "header-cut.rar").string(), RAR_TEST, {});
    // The header stops 8 bytes short, so second.txt is not even listed; the damage shows in the
    // end code alone.
    ASSERT_EQ(cutInHeader.files.size(), 1u);
    EXPECT_EQ(cutInHeader.endCode, ERAR_BAD_DATA);
}

std::string numbered(const char* prefix, int number)
{
    std::string name = prefix;
    name += std::to_string(number);
    return name;
}

TEST_P(HeaderTest, many_files_are_all_listed_and_unpacked)
{
    rarwriter::Archive archive{.format = GetParam()};
    const int count = 2000;
    // Entry 97 is f17/n97 and holds 679. The contents all differ, so a mix-up would be noticed,
    // and the 20 folders have no entries of their own: the unpack has to make them from the file
    // names.
    for (int i = 0; i < count; ++i)
        archive.entries.push_back(
            {.name = numbered("f", i % 20) + "/" + numbered("n", i), .data = numbered("", i * 7)});
    std::string path = writeArchive(folder_.path(), "many.rar", archive);
    ArchiveRun run = processAll(path, RAR_EXTRACT, folder_.path() / "out");
    ASSERT_EQ(run.files.size(), size_t(count));
    EXPECT_EQ(run.endCode, ERAR_END_ARCHIVE);
    for (const ProcessedFile& file : run.files)
        EXPECT_EQ(file.code, ERAR_SUCCESS) << file.name;
    // Reads back 21 files, from 0 to 1940. As 97 and 20 share no factor, the samples reach all 20
    // folders.
    for (int i = 0; i < count; i += 97)
        EXPECT_EQ(
            readWholeFile(folder_.path() / "out" / numbered("f", i % 20) / numbered("n", i)), numbered("", i * 7));
}

TEST_P(HeaderTest, an_archive_behind_an_executable_stub_is_found)
{
    // The signature starts 200002 bytes in, so the open has to search for it instead of looking at
    // the start of the file.
    std::string stub = "MZ" + std::string(200000, '\x90');
    std::string bytes = rarwriter::build({.format = GetParam(), .entries = {{.name = "inside.txt", .data = "found"}}});
    std::string path = (folder_.path() / "setup.exe").string();
    rarwriter::writeFile(path, stub + bytes);
    ArchiveRun run = processAll(path, RAR_EXTRACT, folder_.path() / "out");
    EXPECT_EQ(run.openResult, 0);
    EXPECT_EQ(codeOf(run, "inside.txt"), ERAR_SUCCESS);
    EXPECT_EQ(readWholeFile(folder_.path() / "out" / "inside.txt"), "found");
}

// Where the blocks of a well-formed archive end (the signature's end included): the only places
// where a cut leaves an archive that reads as whole.
std::set<size_t> blockEnds(Format format, const std::string& bytes)
{
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended, and at()
    // throws if a wrong size leads outside the data.
    auto byte = [&bytes](size_t at) { return static_cast<uint64_t>(static_cast<unsigned char>(bytes.at(at))); };
    // Reads a RAR 5 variable-length number: seven bits a byte, lowest first, with the high bit set
    // while more follow. The bytes 0x85 0x01 give 5 + (1 << 7) = 133. It moves the caller's
    // position past the number, so the order of the calls below is the order of the fields.
    auto vint = [&byte](size_t& at) {
        uint64_t value = 0;
        for (unsigned shift = 0;; shift += 7) {
            uint64_t part = byte(at++);
            value |= (part & 0x7F) << shift;
            if ((part & 0x80) == 0)
                return value;
        }
    };
    std::set<size_t> ends;
    // Skips the signature, 8 bytes in RAR 5 and 7 in RAR 4; the first block begins there.
    size_t position = format == Format::Rar5 ? 8 : 7;
    while (position < bytes.size()) {
        ends.insert(position);
        if (format == Format::Rar5) {
            // Passes over the header's four-byte CRC.
            size_t at = position + 4;
            uint64_t headerSize = vint(at);
            // The size counts from the byte after the size field, so this has to come after vint
            // has moved the position.
            size_t headerEnd = at + headerSize;
            vint(at); // type
            uint64_t flags = vint(at);
            // Flag 0x01 means that the size of an extra area comes first; it is read just to reach
            // the data size behind it. The extra area lies inside the header, so it adds nothing
            // to the block's length.
            if ((flags & 0x01) != 0)
                vint(at);
            position = headerEnd + ((flags & 0x02) != 0 ? vint(at) : 0);
        } else {
            uint64_t flags = byte(position + 3) | byte(position + 4) << 8;
            // Unlike in RAR 5, this size counts from the start of the block, CRC included, so it
            // is added to the position directly.
            uint64_t headerSize = byte(position + 5) | byte(position + 6) << 8;
            // Flag 0x8000 announces four bytes of data size after the seven fixed ones. A block
            // without it is all header, and reading those bytes anyway would take other fields for
            // a size.
            uint64_t dataSize = (flags & 0x8000) == 0
                ? 0
                : byte(position + 7) | byte(position + 8) << 8 | byte(position + 9) << 16 | byte(position + 10) << 24;
            position += headerSize + dataSize;
        }
    }
    // The loop stops when the position reaches the end, before that position is recorded.
    ends.insert(bytes.size());
    return ends;
}

TEST_P(HeaderTest, every_cut_of_an_archive_ends_in_a_code_and_leaves_only_whole_files)
{
    const std::string content = "the whole content of the file";
    // Folder, files and comment give cuts in several kinds of block. Both files hold the same
    // content, so one string serves for checking either.
    const std::string bytes = rarwriter::build({.format = GetParam(),
        .entries = {{.name = "dir", .kind = EntryKind::Directory, .unixMode = 0755},
            {.name = "dir/one.txt", .data = content}, {.name = "two.txt", .data = content}},
        .comment = "a comment"});
    const std::set<size_t> ends = blockEnds(GetParam(), bytes);
    const std::string path = (folder_.path() / "cut.rar").string();
    // Tries every shorter length, the empty file included; the complete archive is not among them.
    for (size_t size = 0; size < bytes.size(); ++size) {
        SCOPED_TRACE("cut to " + std::to_string(size) + " bytes");
        rarwriter::writeFile(path, bytes.substr(0, size));
        // A folder of its own for each length, so files from an earlier round cannot pass for
        // results of this one.
        const fs::path out = folder_.path() / ("out" + std::to_string(size));
        ArchiveRun run = processAll(path, RAR_EXTRACT, out);
        EXPECT_TRUE(run.openResult == 0 || run.openResult == ERAR_BAD_ARCHIVE || run.openResult == ERAR_BAD_DATA);
        // The end code counts only if the archive opened.
        EXPECT_TRUE(run.endCode == ERAR_END_ARCHIVE || run.endCode == ERAR_BAD_DATA || run.openResult != 0);
        // Only a cut between two blocks may pass for a shorter archive; any other shows as damage.
        bool reported = run.openResult != 0 || run.endCode != ERAR_END_ARCHIVE
            || std::any_of(
                run.files.begin(), run.files.end(), [](const ProcessedFile& file) { return file.code != 0; });
        // Works one way only: a cut that goes unreported must lie on a block's end, but a cut
        // there may still be reported.
        EXPECT_TRUE(reported || ends.count(size) == 1) << "a cut inside a block passed as a whole archive";
        for (const ProcessedFile& file : run.files) {
            EXPECT_TRUE(file.code == ERAR_SUCCESS || file.code == ERAR_BAD_DATA) << file.name << " " << file.code;
            // A folder has no content to compare.
            if (file.name == "dir")
                continue;
            if (file.code == ERAR_SUCCESS) {
                EXPECT_EQ(readWholeFile(out / file.name), content);
            } else {
                // A failed file must be absent altogether, not just shorter.
                EXPECT_FALSE(fs::exists(out / file.name));
            }
        }
        // A cut that lets nothing be unpacked may leave no folder to list.
        if (fs::exists(out)) {
            for (const std::string& name : contentsOf(out))
                EXPECT_EQ(name.find(".molbrin-"), std::string::npos) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, HeaderTest, testing::Values(Format::Rar4, Format::Rar5), formatName);

TEST(OpenTest, refuses_what_is_not_an_openable_archive)
{
    TempFolder folder;
    rarwriter::writeFile((folder.path() / "text.rar").string(), "This is plain text, not an archive at all.");
    rarwriter::writeFile((folder.path() / "empty.rar").string(), "");
    struct Case {
        std::string name;
        unsigned expected;
    };
    // The missing file is never written, so failing to open a file is told apart from opening one
    // that holds no archive.
    for (const Case& c :
        {Case{"text.rar", ERAR_BAD_ARCHIVE}, Case{"empty.rar", ERAR_BAD_ARCHIVE}, Case{"missing.rar", ERAR_EOPEN}}) {
        OpenArchive open((folder.path() / c.name).string());
        // The caller must get no handle along with the error, as there would be nothing to read
        // from it.
        EXPECT_EQ(open.handle, nullptr) << c.name;
        EXPECT_EQ(open.data.OpenResult, c.expected) << c.name;
    }
}

} // namespace
