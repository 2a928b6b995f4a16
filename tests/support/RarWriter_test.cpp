// The writer is only worth its tests if a reader that knows nothing of it agrees: every archive here
// is read back through libarchive, which decodes both RAR formats and checks their CRCs.
#include "tests/support/RarWriter.h"
#include "tests/support/TempFolder.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <filesystem>
#ifdef _WIN32
#include <windows.h>
#endif
#include <string>
#include <vector>

namespace {

using rarwriter::Archive;
using rarwriter::Entry;
using rarwriter::EntryKind;
using rarwriter::Format;

struct ReadEntry {
    std::string name;
    int64_t size = 0;
    // Filled for regular, unencrypted files when the data was asked for, else left empty.
    std::string content;
    unsigned fileType = 0;
    unsigned permissions = 0;
    int64_t mtime = 0;
    std::string symlink;
    std::string hardlink;
    bool encrypted = false;
};

struct ReadResult {
    std::vector<ReadEntry> entries;
    // The entries read before an error are kept beside it, so a test can check how far the reader
    // got.
    std::string error; // empty when the reader reached the end of the archive cleanly
};

std::string withoutTrailingSlash(std::string name)
{
    // A reader may report a folder with a slash at the end, which the entry's name was not given;
    // one is removed so that the two compare equal.
    if (!name.empty() && name.back() == '/')
        name.pop_back();
    return name;
}

// `error` is set on failure and otherwise left as it was. What was read before the failure is
// still returned.
std::string readContent(struct archive* reader, std::string& error)
{
    std::string content;
    char buffer[65536];
    for (;;) {
        const la_ssize_t n = archive_read_data(reader, buffer, sizeof buffer);
        if (n < 0) {
            // The library may have no text for an error, and a std::string must not be made from
            // null. The fallback also keeps the error from looking like success.
            error = archive_error_string(reader) ? archive_error_string(reader) : "data error";
            return content;
        }
        // Zero means the end of this entry's data, not of the archive.
        if (n == 0)
            return content;
        content.append(buffer, static_cast<size_t>(n));
    }
}

#ifdef _WIN32
// libarchive on Windows keeps a RAR 4 name as UTF-16 and hands it out as UTF-8 only through the
// ANSI code page, so a name outside that page comes out as null; its UTF-16 form is whole.
std::string utf8Pathname(struct archive_entry* entry)
{
    if (const char* name = archive_entry_pathname_utf8(entry))
        return name;
    const wchar_t* wide = archive_entry_pathname_w(entry);
    if (wide == nullptr)
        return {};
    // With -1 as the length the terminating NUL is converted and counted too: a name of five ASCII
    // letters gives 6.
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    // At least one character, so that dropping the last one below is valid even if the conversion
    // failed; the name is then empty.
    std::string name(static_cast<size_t>(length > 0 ? length : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, name.data(), length, nullptr, nullptr);
    name.resize(name.size() - 1);
    return name;
}
#endif

ReadEntry describeEntry(struct archive_entry* entry)
{
    ReadEntry read;
#ifdef _WIN32
    read.name = withoutTrailingSlash(utf8Pathname(entry));
#else
    // Falls back to the name in the locale's encoding when the library has no UTF-8 form to give.
    read.name = withoutTrailingSlash(
        archive_entry_pathname_utf8(entry) ? archive_entry_pathname_utf8(entry) : archive_entry_pathname(entry));
#endif
    read.size = archive_entry_size(entry);
    read.fileType = archive_entry_filetype(entry);
    read.permissions = archive_entry_perm(entry);
    read.mtime = archive_entry_mtime(entry);
    // Null for entries that are not symlinks, so it is tested before it becomes a string; the hard
    // link below is handled the same way.
    if (archive_entry_symlink(entry))
        read.symlink = archive_entry_symlink(entry);
    if (archive_entry_hardlink(entry))
        read.hardlink = archive_entry_hardlink(entry);
    read.encrypted = archive_entry_is_data_encrypted(entry);
    return read;
}

ReadResult readWithLibarchive(const std::string& bytes, bool readData = true)
{
    // Names are UTF-8; libarchive refuses to hand out a name the current locale cannot hold.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    ReadResult result;
    struct archive* reader = archive_read_new();
    // Just the two RAR readers are enabled, so bytes that are not RAR cannot pass as some other
    // format.
    archive_read_support_format_rar(reader);
    archive_read_support_format_rar5(reader);
    if (archive_read_open_memory(reader, bytes.data(), bytes.size()) != ARCHIVE_OK) {
        result.error = archive_error_string(reader);
        archive_read_free(reader);
        return result;
    }
    for (;;) {
        struct archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF)
            break;
        // Warnings are let through, and only statuses worse than ARCHIVE_WARN end the reading. The
        // end of the archive has been dealt with above.
        if (status < ARCHIVE_WARN) {
            result.error = archive_error_string(reader) ? archive_error_string(reader) : "header error";
            break;
        }
        // The strings are copied out now because the library reuses its entry for the next header.
        ReadEntry read = describeEntry(entry);
        if (readData && !read.encrypted && read.fileType == AE_IFREG)
            read.content = readContent(reader, result.error);
        // Added even if its content failed, so a cut file is listed with the bytes that could be
        // read.
        result.entries.push_back(read);
        if (!result.error.empty())
            break;
    }
    archive_read_free(reader);
    return result;
}

std::string formatName(const testing::TestParamInfo<Format>& info)
{
    // Becomes the last part of the test's name, where GoogleTest does not accept spaces or most
    // punctuation.
    return info.param == Format::Rar4 ? "Rar4" : "Rar5";
}

class EveryFormat : public testing::TestWithParam<Format> { };

// Runs each TEST_P of this suite once for RAR 4 and once for RAR 5.
INSTANTIATE_TEST_SUITE_P(RarWriter, EveryFormat, testing::Values(Format::Rar4, Format::Rar5), formatName);

TEST_P(EveryFormat, reader_sees_names_sizes_content_kinds_modes_and_times)
{
    // Six control or high bytes and the four letters make 10. The length must be given because the
    // first byte is a NUL. The content also holds the first letters of the RAR marker, which a
    // reader must take as plain data.
    const std::string binary("\0\x01\xFF\r\n\x1A"
                             "Rar!",
        10);
    Archive archive{.format = GetParam()};
    // The entries cover a default mode and changed ones, an empty file, and a name with two-byte
    // and four-byte UTF-8 characters, which makes RAR 4 set its Unicode flag. Both times used are
    // even, so the two-second steps of DOS time do not change them.
    archive.entries = {
        {.name = "top.txt", .data = "hello", .mtime = 1600000000},
        {.name = "dir", .kind = EntryKind::Directory, .unixMode = 0750},
        {.name = "dir/inner.bin", .data = binary, .unixMode = 0600},
        {.name = "empty.txt"},
        {.name = "dir/link", .kind = EntryKind::Symlink, .linkTarget = "../top.txt", .unixMode = 0777},
        {.name = "d\xC3\xBC/\xF0\x9D\x90\x80.txt", .data = "unicode"},
    };
    const ReadResult read = readWithLibarchive(rarwriter::build(archive));

    ASSERT_EQ(read.error, "");
    // Has to stop the test on failure, since the loop uses the same index for both lists.
    ASSERT_EQ(read.entries.size(), archive.entries.size());
    for (size_t i = 0; i < archive.entries.size(); ++i) {
        const Entry& written = archive.entries[i];
        const ReadEntry& got = read.entries[i];
        SCOPED_TRACE(written.name);
        EXPECT_EQ(got.name, written.name);
        EXPECT_EQ(got.permissions, written.unixMode);
        EXPECT_EQ(got.mtime, written.mtime);
        // Content and size are compared for files alone; a symlink is judged by its target.
        switch (written.kind) {
        case EntryKind::Directory: EXPECT_EQ(got.fileType, unsigned(AE_IFDIR)); break;
        case EntryKind::Symlink:
            EXPECT_EQ(got.fileType, unsigned(AE_IFLNK));
            EXPECT_EQ(got.symlink, written.linkTarget);
            break;
        default:
            EXPECT_EQ(got.fileType, unsigned(AE_IFREG));
            EXPECT_EQ(got.size, int64_t(written.data.size()));
            EXPECT_EQ(got.content, written.data);
        }
    }
}

// The layer's safety tests need these names to reach it untouched.
TEST_P(EveryFormat, hostile_names_are_stored_as_given)
{
    Archive archive{.format = GetParam()};
    // Climbing out at the start, climbing out from inside a folder, an absolute path and a drive
    // letter. None may be tidied up by the writer.
    for (const char* name : {"../up.txt", "a/../../up2.txt", "/absolute.txt", "C:/drive.txt"})
        archive.entries.push_back({.name = name, .data = "x"});
    // The names are all that matters here, so the content is not read.
    const ReadResult read = readWithLibarchive(rarwriter::build(archive), false);

    ASSERT_EQ(read.error, "");
    ASSERT_EQ(read.entries.size(), archive.entries.size());
    for (size_t i = 0; i < archive.entries.size(); ++i)
        EXPECT_EQ(read.entries[i].name, archive.entries[i].name);
}

TEST_P(EveryFormat, many_files_all_read_back_in_order)
{
    Archive archive{.format = GetParam()};
    // Lengths go round from 0 to 6 and letters through the alphabet: entry 7 is empty, entry 8 is
    // "i" and entry 27 is "bbbbbb". Neighbours differ, so an entry read with the wrong data shows
    // up.
    for (int i = 0; i < 3000; ++i)
        archive.entries.push_back(
            {.name = "many/" + std::to_string(i), .data = std::string(i % 7, char('a' + i % 26))});
    const ReadResult read = readWithLibarchive(rarwriter::build(archive));

    ASSERT_EQ(read.error, "");
    ASSERT_EQ(read.entries.size(), archive.entries.size());
    for (size_t i = 0; i < archive.entries.size(); ++i) {
        EXPECT_EQ(read.entries[i].name, archive.entries[i].name);
        EXPECT_EQ(read.entries[i].content, archive.entries[i].data);
    }
}

TEST_P(EveryFormat, archive_with_a_comment_still_reads)
{
    Archive archive{.format = GetParam(), .comment = "A comment\nover two lines"};
    archive.entries = {{.name = "a.txt", .data = "after the comment"}};
    const std::string bytes = rarwriter::build(archive);
    const ReadResult read = readWithLibarchive(bytes);

    ASSERT_EQ(read.error, "");
    // One entry means that the comment's service block was not taken for a file.
    ASSERT_EQ(read.entries.size(), 1u);
    EXPECT_EQ(read.entries[0].content, "after the comment");
    EXPECT_NE(bytes.find(archive.comment), std::string::npos) << "the comment is stored uncompressed";
}

// libarchive 3.6 flags encryption in RAR 4 only; in RAR 5 it skips the record, which at least
// shows that the record is well formed.
TEST_P(EveryFormat, encrypted_entry_reads_with_its_flag)
{
    Archive archive{.format = GetParam()};
    // The first entry has the flag without a password, so its bytes are stored plainly. The second
    // shows that the flag does not spread to the next file.
    archive.entries = {
        {.name = "secret.txt", .data = "not really secret", .encrypted = true}, {.name = "plain.txt", .data = "plain"}};
    const ReadResult read = readWithLibarchive(rarwriter::build(archive), false);

    ASSERT_EQ(read.error, "");
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_EQ(read.entries[0].name, "secret.txt");
    // The size is the content's own length, as nothing was encrypted or padded.
    EXPECT_EQ(read.entries[0].size, int64_t(archive.entries[0].data.size()));
    if (GetParam() == Format::Rar4) {
        EXPECT_TRUE(read.entries[0].encrypted);
    }
    EXPECT_FALSE(read.entries[1].encrypted);
}

// libarchive 3.6 refuses the files of a solid RAR 4 archive after the first, which shows the marks.
TEST(RarWriter, rar4_solid_archive_is_seen_as_solid_and_rar5_still_reads)
{
    Archive archive{.format = Format::Rar4, .solid = true};
    archive.entries = {{.name = "a.txt", .data = "first"}, {.name = "b.txt", .data = "second"}};
    const ReadResult rar4 = readWithLibarchive(rarwriter::build(archive));
    // The second file carries the solid mark, and the reader's message about it is the evidence
    // looked for.
    EXPECT_NE(rar4.error.find("solid"), std::string::npos) << rar4.error;

    // RAR 5 gets the flag in its main header but no mark on its files, so the second one must read
    // normally.
    archive.format = Format::Rar5;
    const ReadResult rar5 = readWithLibarchive(rarwriter::build(archive));
    EXPECT_EQ(rar5.error, "");
    ASSERT_EQ(rar5.entries.size(), 2u);
    EXPECT_EQ(rar5.entries[1].content, "second");
}

std::string littleEndian32(uint32_t value)
{
    std::string bytes(4, '\0');
    // Written out here instead of using the writer's function, so that a wrong byte order there
    // would not go unseen.
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

// libarchive does not check the CRC of stored data, so the stored value is looked for directly.
TEST_P(EveryFormat, data_crc_is_the_content_crc_or_its_complement_when_damaged)
{
    const std::string content = "content whose CRC is stored";
    const uint32_t crc = rarwriter::crc32(0, content.data(), content.size());
    // A known result for a known input. It shows the function is right by itself; the searches
    // below would also succeed if writer and test shared the same wrong CRC.
    EXPECT_EQ(rarwriter::crc32(0, "123456789", 9), 0xCBF43926u) << "the CRC-32 check value";
    Archive archive{.format = GetParam()};
    archive.entries = {{.name = "a.txt", .data = content}};
    const std::string good = rarwriter::build(archive);
    archive.entries[0].badDataCrc = true;
    const std::string bad = rarwriter::build(archive);

    EXPECT_NE(good.find(littleEndian32(crc)), std::string::npos);
    // The right value must be gone and its complement present, which shows that the flag replaced
    // the CRC and did not add to it.
    EXPECT_EQ(bad.find(littleEndian32(crc)), std::string::npos);
    EXPECT_NE(bad.find(littleEndian32(~crc)), std::string::npos);
    EXPECT_EQ(readWithLibarchive(bad).error, "") << "only the CRC is wrong, the headers stay valid";
}

// Each kind of damage must be one that a checking reader notices, or the tests built on it prove nothing.
struct Damage {
    const char* name;
    // Runs before the archive is built and may change anything in it; an empty function is
    // skipped.
    std::function<void(Archive&)> onArchive;
    // Removed from the end of the finished bytes; 0 leaves them whole.
    size_t cutBytes;
};

class DamagedArchive : public testing::TestWithParam<std::tuple<Format, Damage>> { };

TEST_P(DamagedArchive, reader_reports_an_error)
{
    const auto& [format, damage] = GetParam();
    Archive archive{.format = format};
    // The second file is 5000 bytes long so that a cut of 1000 ends inside its data and leaves its
    // header and the whole first file intact.
    archive.entries = {{.name = "first.txt", .data = "first"}, {.name = "second.txt", .data = std::string(5000, 'x')}};
    if (damage.onArchive)
        damage.onArchive(archive);
    std::string bytes = rarwriter::build(archive);
    bytes.resize(bytes.size() - damage.cutBytes);

    const ReadResult read = readWithLibarchive(bytes);
    EXPECT_NE(read.error, "");
    ASSERT_GE(read.entries.size(), 1u) << "the damage is in the second file, the first reads";
    EXPECT_EQ(read.entries[0].content, "first");
}

// The truncated case also drops the end block. The archive then ends with the file's data, and
// exactly 4000 of its 5000 bytes remain.
const Damage damages[] = {
    {"bad_header_crc", [](Archive& a) { a.entries[1].badHeaderCrc = true; }, 0},
    {"truncated_in_data", [](Archive& a) { a.endOfArchive = false; }, 1000},
};

INSTANTIATE_TEST_SUITE_P(RarWriter, DamagedArchive,
    testing::Combine(testing::Values(Format::Rar4, Format::Rar5), testing::ValuesIn(damages)), [](const auto& info) {
        // Joins format and damage into names such as Rar4_bad_header_crc. The suite has four
        // cases, two formats by two kinds of damage.
        return std::string(std::get<0>(info.param) == Format::Rar4 ? "Rar4_" : "Rar5_") + std::get<1>(info.param).name;
    });

TEST(RarWriter, rar5_hard_link_names_its_target_and_file_copy_reads)
{
    // The default format is RAR 5, the one that has these two kinds.
    Archive archive;
    archive.entries = {
        {.name = "original.txt", .data = "shared content"},
        {.name = "hard.txt", .kind = EntryKind::HardLink, .linkTarget = "original.txt"},
        {.name = "copy.txt", .kind = EntryKind::FileCopy, .linkTarget = "original.txt"},
    };
    const ReadResult read = readWithLibarchive(rarwriter::build(archive), false);

    ASSERT_EQ(read.error, "");
    ASSERT_EQ(read.entries.size(), 3u);
    EXPECT_EQ(read.entries[1].hardlink, "original.txt");
    // libarchive 3.6 reads a file copy as an empty file, as it does the RAR archiver's own.
    EXPECT_EQ(read.entries[2].name, "copy.txt");
    EXPECT_EQ(read.entries[2].fileType, unsigned(AE_IFREG));
    EXPECT_EQ(read.entries[2].hardlink, "");
}

TEST(RarWriter, rar4_refuses_hard_links)
{
    Archive archive{.format = Format::Rar4};
    // The first entry is valid, so the exception comes from the link.
    archive.entries = {{.name = "a"}, {.name = "b", .kind = EntryKind::HardLink, .linkTarget = "a"}};
    EXPECT_THROW(rarwriter::build(archive), std::runtime_error);
}

// Kept apart from the other suite because it reads a file on disk, made by `writeLargeStored` and
// not by `build`.
class LargeStored : public testing::TestWithParam<Format> { };

INSTANTIATE_TEST_SUITE_P(RarWriter, LargeStored, testing::Values(Format::Rar4, Format::Rar5), formatName);

// A few MiB cross the writer's buffer boundaries; the CRC written back in place is what libarchive checks.
TEST_P(LargeStored, streamed_file_reads_back_whole)
{
    // Each byte depends on its offset alone, so the content can be made in parts or in one go with
    // the same result. It repeats every 251 bytes, which does not divide a buffer of 1 MiB, so
    // swapped or repeated parts would show.
    const auto pattern = [](uint64_t offset, char* buffer, size_t n) {
        for (size_t i = 0; i < n; ++i)
            buffer[i] = static_cast<char>((offset + i) * 131 % 251);
    };
    // Three full buffers of 1 MiB and a last part of 5 bytes.
    const uint64_t size = (3u << 20) + 5;
    const TempFolder folder;
    const std::string path = (folder.path() / "large.rar").string();
    rarwriter::writeLargeStored(path, GetParam(), "big/large.bin", size, pattern);

    struct archive* reader = archive_read_new();
    archive_read_support_format_rar(reader);
    archive_read_support_format_rar5(reader);
    ASSERT_EQ(archive_read_open_filename(reader, path.c_str(), 65536), ARCHIVE_OK);
    struct archive_entry* entry = nullptr;
    ASSERT_EQ(archive_read_next_header(reader, &entry), ARCHIVE_OK);
    EXPECT_STREQ(archive_entry_pathname(entry), "big/large.bin");
    EXPECT_EQ(archive_entry_size(entry), int64_t(size));
    std::string error;
    const std::string content = readContent(reader, error);
    EXPECT_EQ(error, "");
    std::string expected(size, '\0');
    // Made in a single call from offset 0, while the writer asked for it part by part; equal bytes
    // show that the offsets it passed were right.
    pattern(0, expected.data(), expected.size());
    // A plain comparison, because EXPECT_EQ would print megabytes of binary data on failure.
    EXPECT_TRUE(content == expected) << "content differs, " << content.size() << " bytes read";
    // The reader must find the end here, which shows that the size in the rewritten header matches
    // the data and that the end block follows it.
    EXPECT_EQ(archive_read_next_header(reader, &entry), ARCHIVE_EOF);
    archive_read_free(reader);
}

} // namespace
